/*
 * Works out paging for one request from an item count and a page size: PageNums divides, Page
 * reads "p" and clamps it to that range, and Pages builds a window of page numbers around it.
 * PageLink rebuilds the request URI with a new "p". Page, PageNums and Pages store their results
 * in mutable members on first call, so one object serves one request. Templates reach these
 * through field and method.
 */
#include "util/paginator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavro/http/values.h"

namespace util::paginator {

namespace {

// Decimal text to an integer: optional sign, digits only; anything else gives 0, and a value
// beyond 64 bits gives the nearest 64-bit bound.
std::int64_t ParseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  // A negative bound is one larger because the int64 minimum has one more unit of magnitude than
  // the maximum, so "-9223372036854775808" parses exactly instead of saturating early.
  std::uint64_t bound = negative ? limit + 1 : limit;
  std::uint64_t n = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    unsigned d = unsigned(c - '0');
    // This is n*10+d > bound rearranged so that the product never wraps; later digits are still
    // scanned, so "99999999999999999999x" still gives 0.
    if (!overflow && n > (bound - d) / 10) overflow = true;
    if (!overflow) n = n * 10 + d;
  }
  if (overflow) return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  // Negating in unsigned arithmetic and then casting gives the negative value, including the
  // minimum, where n is 2^63.
  return negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

}  // namespace

// Replacing 0 or less with 10 keeps PerPageNums positive, so PageNums never divides by zero.
Paginator::Paginator(tavro::http::Request& request, std::int64_t perPageNums)
    : Request(&request), PerPageNums(perPageNums > 0 ? perPageNums : 10) {}

std::int64_t Paginator::PageNums() const {
  // Zero means not yet computed, so a result of 0 pages (no items) is worked out again on every
  // call.
  if (pageNums_ != 0) return pageNums_;
  // For example, 95 items at 10 per page gives ceil(9.5) = 10 pages, and a MaxPages of 5 lowers
  // that to 5.
  double pages = std::ceil(double(nums_) / double(PerPageNums));
  if (MaxPages > 0) pages = std::min(pages, double(MaxPages));
  pageNums_ = static_cast<std::int64_t>(pages);
  return pageNums_;
}

std::int64_t Paginator::Page() const {
  if (page_ != 0) return page_;
  if (!Request->FormParsed()) (void)Request->ParseForm();  // a malformed form just has no "p"
  std::int64_t p = ParseDecimal(Request->Form.Get("p"));
  // The upper clamp comes first so the lower one wins: with 0 pages, p goes to 0 and then to 1.
  // "p=99" of 5 pages gives 5, and "p=abc" parses as 0 and gives 1.
  if (p > PageNums()) p = PageNums();
  if (p < 1) p = 1;
  page_ = p;
  return page_;
}

std::vector<std::int64_t> Paginator::Pages() const {
  // An empty list for no items is not stored, so a later SetNums still takes effect here.
  if (pageRange_ || nums_ <= 0) return pageRange_.value_or(std::vector<std::int64_t>{});
  const std::int64_t n = PageNums();
  const std::int64_t p = Page();
  std::int64_t first = 1;
  std::int64_t count = std::min<std::int64_t>(9, n);
  // Windows for n = 20: p = 3 gives 1..9, p = 10 gives 6..14, and p = 17 gives 12..20, because the
  // end case is tested first. With n of 9 or less, the window is always 1..n.
  if (p >= n - 4 && n > 9) {
    first = n - 8;
    count = 9;
  } else if (p >= 5 && n > 9) {
    first = p - 4;
    count = static_cast<std::int64_t>(std::min(9.0, double(p) + 5));
  }
  std::vector<std::int64_t> pages(std::size_t(std::max<std::int64_t>(count, 0)));
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = first + std::int64_t(i);
  pageRange_ = std::move(pages);
  return *pageRange_;
}

std::string Paginator::PageLink(std::int64_t n) const {
  // The query is decoded from the raw request URI so that undecodable pairs drop out rather
  // than being re-escaped by a lenient parse.
  std::string_view uri = Request->RequestURI;
  std::string_view rawQuery;
  if (std::size_t q = uri.find('?'); q != std::string_view::npos) {
    rawQuery = uri.substr(q + 1);
    // The query stops at '#', so a fragment never becomes part of the last value.
    rawQuery = rawQuery.substr(0, rawQuery.find('#'));
  }
  tavro::http::Values values = tavro::http::ParseQuery(rawQuery);
  // Page 1 drops "p" entirely, so the first page's link has no page parameter.
  if (n == 1)
    values.Del("p");
  else
    values.Set("p", std::to_string(n));

  auto parsed = tavro::http::ParseRequestTarget(uri);
  // If the raw target does not parse, the already parsed request URL is used; either way its query
  // and fragment are replaced by the rebuilt values.
  boost::urls::url link = parsed ? std::move(*parsed) : Request->URL;
  link.remove_query();
  link.remove_fragment();
  std::string out(link.buffer());
  if (std::string query = values.Encode(); !query.empty()) {
    out.push_back('?');
    out += query;
  }
  return out;
}

std::string Paginator::PageLinkPrev() const { return HasPrev() ? PageLink(Page() - 1) : std::string(); }

std::string Paginator::PageLinkNext() const { return HasNext() ? PageLink(Page() + 1) : std::string(); }

bool Paginator::field(std::string_view name, tavro::tmpl::Value& out) const {
  if (name == "PerPageNums") {
    out = PerPageNums;
    return true;
  }
  if (name == "MaxPages") {
    out = MaxPages;
    return true;
  }
  return false;
}

const tavro::tmpl::Method* Paginator::method(std::string_view name) const {
  // A function-local static, built on the first lookup and shared by every Paginator; each
  // template method name maps to the member of the same name.
  static const tavro::tmpl::MethodTable table = tavro::tmpl::MethodTable()
                                                    .add("Nums", &Paginator::Nums)
                                                    .add("PageNums", &Paginator::PageNums)
                                                    .add("Page", &Paginator::Page)
                                                    .add("Pages", &Paginator::Pages)
                                                    .add("PageLink", &Paginator::PageLink)
                                                    .add("PageLinkPrev", &Paginator::PageLinkPrev)
                                                    .add("PageLinkNext", &Paginator::PageLinkNext)
                                                    .add("PageLinkFirst", &Paginator::PageLinkFirst)
                                                    .add("PageLinkLast", &Paginator::PageLinkLast)
                                                    .add("HasPrev", &Paginator::HasPrev)
                                                    .add("HasNext", &Paginator::HasNext)
                                                    .add("IsActive", &Paginator::IsActive)
                                                    .add("Offset", &Paginator::Offset)
                                                    .add("HasPages", &Paginator::HasPages);
  return table.find(name);
}

}  // namespace util::paginator
