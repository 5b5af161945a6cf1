#pragma once
// Splits a counted list into numbered pages for one request: page count, current page (from the
// request parameter "p"), a window of at most nine page numbers, offsets and page links.
// Templates reach every query operation as a method of the object.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavro/http/request.h"
#include "tavro/tmpl/value.h"
#include "util/convertor.h"

namespace util::paginator {

class Paginator : public tavro::tmpl::Object {
 public:
  // Prefer NewPaginator; `perPageNums` of 0 or less means 10.
  Paginator(tavro::http::Request& request, std::int64_t perPageNums);

  tavro::http::Request* Request;  // source of "p" and of the request URI; read only
  std::int64_t PerPageNums;       // items per page, at least 1 after construction
  std::int64_t MaxPages = 0;      // upper bound on the page count; 0 means none

  // Sets the item count; a value that is not an integer counts as 0 items.
  template <class T>
  void SetNums(const T& nums) {
    auto n = convertor::ToInt64(nums);
    nums_ = n ? *n : 0;
  }
  std::int64_t Nums() const { return nums_; }

  // Number of pages (ceiling of items / per page, bounded by MaxPages); computed once.
  std::int64_t PageNums() const;
  // Current page from "p", clamped to 1..PageNums (1 when there are no pages); computed once.
  std::int64_t Page() const;
  // At most nine page numbers around the current page; empty without items; computed once.
  std::vector<std::int64_t> Pages() const;
  // The request URI with "p" set to n (removed for n == 1), query keys sorted; never cached.
  std::string PageLink(std::int64_t n) const;
  std::string PageLinkPrev() const;  // empty on the first page
  std::string PageLinkNext() const;  // empty on the last page
  std::string PageLinkFirst() const { return PageLink(1); }
  std::string PageLinkLast() const { return PageLink(PageNums()); }
  bool HasPrev() const { return Page() > 1; }
  bool HasNext() const { return Page() < PageNums(); }
  bool IsActive(std::int64_t page) const { return Page() == page; }
  // Index of the current page's first item.
  std::int64_t Offset() const { return (Page() - 1) * PerPageNums; }
  bool HasPages() const { return PageNums() > 1; }

  // Template object interface.
  std::string type_name() const override { return "*paginator.Paginator"; }
  bool field(std::string_view name, tavro::tmpl::Value& out) const override;
  const tavro::tmpl::Method* method(std::string_view name) const override;

 private:
  std::int64_t nums_ = 0;
  // Filled on first use and kept for the rest of the request.
  mutable std::optional<std::vector<std::int64_t>> pageRange_;
  mutable std::int64_t pageNums_ = 0;
  mutable std::int64_t page_ = 0;
};

// A paginator for `request` with `perPageNums` items per page (10 when 0 or less) and `nums`
// items in all (any integer kind; anything else counts as 0).
template <class T>
std::shared_ptr<Paginator> NewPaginator(tavro::http::Request& request, std::int64_t perPageNums, const T& nums) {
  auto p = std::make_shared<Paginator>(request, perPageNums);
  p->SetNums(nums);
  return p;
}

}  // namespace util::paginator
