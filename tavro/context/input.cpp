/*
 * Answers questions about the request the owning context currently holds, reading each value
 * through req() from Ctx->Request, so Reset must bind a context with a request before any accessor
 * runs. Route parameters and the data map live in this object, while headers, cookies and form
 * values come straight from the request. Form and CopyBody change the request itself: Form leaves
 * parsed values on it, and CopyBody replaces its body with the copied text.
 */
#include "tavro/context/input.h"

#include <charconv>

#include <re2/re2.h>

#include "tavro/context/context.h"
#include "tavro/context/gunzip.h"
#include "tavro/context/hostport.h"

namespace tavro::context {

http::Request& TavroInput::req() const { return *Ctx->Request; }

// Clears per-request state so a reused object carries nothing over; RunMethod and RunController
// are left as they were.
void TavroInput::Reset(Context* ctx) {
  Ctx = ctx;
  params_.ResetParams();
  data_.clear();
  hasData_ = false;
  RequestBody.clear();
}

std::string_view TavroInput::Protocol() const { return req().Proto; }

std::string_view TavroInput::URI() const { return req().RequestURI; }

std::string TavroInput::URL() const { return req().Path(); }

std::string TavroInput::Site() const { return Scheme() + "://" + Domain(); }

std::string TavroInput::Scheme() const {
  if (auto proto = Header("X-Forwarded-Proto"); !proto.empty()) return std::string(proto);
  if (req().URL.has_scheme()) return std::string(req().URL.scheme());
  return req().TLS ? "https" : "http";
}

std::string TavroInput::Host() const {
  const std::string& host = req().Host;
  if (host.empty()) return "localhost";
  // Example: "example.com:8080" gives "example.com"; a value SplitHostPort cannot split is
  // returned whole.
  if (auto hp = SplitHostPort(host)) return std::string(hp->host);
  return host;
}

int TavroInput::Port() const {
  auto hp = SplitHostPort(req().Host);
  // A Host without a port answers 80 even for https requests.
  if (!hp) return 80;
  int port = 0;
  auto [p, ec] = std::from_chars(hp->port.data(), hp->port.data() + hp->port.size(), port);
  // Non-digit text, an empty port or a number too large for int ends here as 0; "8080x" fails
  // because parsing stops before the end.
  if (ec != std::errc() || p != hp->port.data() + hp->port.size()) return 0;
  return port;
}

std::string TavroInput::SubDomains() const {
  std::string host = Host();
  std::size_t dots = 0;
  for (char c : host) dots += c == '.';
  // Example: "a.b.example.com" has three dots; the first rfind lands before "com", the second
  // before "example", giving "a.b".
  if (dots < 2) return "";
  // Drop the last two labels with the dot before them.
  std::size_t cut = host.rfind('.');
  cut = host.rfind('.', cut - 1);
  return host.substr(0, cut);
}

std::string_view TavroInput::Method() const { return req().Method; }

namespace {
bool acceptMatches(std::string_view accept, const RE2& re) {
  return RE2::PartialMatch(re2::StringPiece(accept.data(), accept.size()), re);
}
}  // namespace

bool TavroInput::AcceptsHTML() const {
  // A listed type counts only when a comma or the end of the header follows it directly, so
  // "text/html;q=0.9" does not match; the static pattern is compiled once.
  static const RE2 re("(text/html|application/xhtml\\+xml)(?:,|$)");
  return acceptMatches(Header("Accept"), re);
}

bool TavroInput::AcceptsXML() const {
  static const RE2 re("(application/xml|text/xml)(?:,|$)");
  return acceptMatches(Header("Accept"), re);
}

bool TavroInput::AcceptsJSON() const {
  static const RE2 re("(application/json)(?:,|$)");
  return acceptMatches(Header("Accept"), re);
}

std::vector<std::string_view> TavroInput::Proxy() const {
  std::vector<std::string_view> out;
  std::string_view ips = Header("X-Forwarded-For");
  if (ips.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = ips.find(',', start);
    // With npos the piece runs to the end; "a, b," yields "a", " b" and an empty last piece.
    out.push_back(ips.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string TavroInput::IP() const {
  auto ips = Proxy();
  // An empty first piece, as from a header starting with a comma, falls back to the remote
  // address.
  if (!ips.empty() && !ips.front().empty()) {
    if (auto hp = SplitHostPort(ips.front())) return std::string(hp->host);
    return std::string(ips.front());
  }
  const std::string& remote = req().RemoteAddr;
  if (auto hp = SplitHostPort(remote)) return std::string(hp->host);
  return remote;
}

std::string_view TavroInput::Header(std::string_view name) const { return req().Header.Get(name); }

std::string TavroInput::Cookie(std::string_view name) const {
  auto c = req().Cookie(name);
  return c ? std::move(c->Value) : std::string();
}

std::string TavroInput::Query(std::string_view name) const {
  // Route parameters shadow form values, but an empty parameter does not, so the form is consulted
  // instead.
  if (auto v = params_.Param(name); !v.empty()) return std::string(v);
  return std::string(Form().Get(name));
}

const http::Values& TavroInput::Form() const {
  http::Request& r = req();
  // A parse error is discarded here and the request's Form is returned as it stands.
  if (!r.FormParsed()) (void)r.ParseForm();
  return r.Form;
}

const std::string& TavroInput::CopyBody(int64_t maxMemory) {
  http::Request& r = req();
  RequestBody.clear();
  if (r.BodySize() == 0) return RequestBody;
  // Zero or a negative maxMemory becomes limit 0 for both ReadBody and GunzipBody.
  std::size_t limit = maxMemory > 0 ? static_cast<std::size_t>(maxMemory) : 0;
  // A large body waits in a temporary file; one that cannot be read back copies nothing.
  auto received = r.ReadBody(limit);
  if (!received) return RequestBody;
  if (r.Header.Get("Content-Encoding") == "gzip") {
    // The decompressed text is held to the same limit as the replayed body, so a small
    // compressed body cannot grow into an unbounded allocation.
    auto plain = GunzipBody(*received, limit);
    if (!plain) return RequestBody;
    RequestBody = std::move(*plain);
  } else {
    RequestBody = std::move(*received);
  }
  // The request's body becomes the copy and its body file is dropped, so later readers see the
  // decoded text.
  r.Body = RequestBody;
  r.BodyFile.reset();
  return RequestBody;
}

Error TavroInput::ParseFormOrMulitForm(int64_t maxMemory) {
  http::Request& r = req();
  // Multipart parsing is chosen only by IsUpload's Content-Type test; otherwise maxMemory is
  // unused.
  Error err = IsUpload() ? r.ParseMultipartForm(maxMemory) : r.ParseForm();
  if (err) return Error("Error parsing request body:" + err.message());
  return {};
}

DataMap& TavroInput::Data() {
  hasData_ = true;
  return data_;
}

const DataValue* TavroInput::GetData(std::string_view key) const {
  // Until Data or SetData has run the map counts as absent, so lookups skip it.
  if (!hasData_) return nullptr;
  auto it = data_.find(key);
  return it == data_.end() ? nullptr : &it->second;
}

void TavroInput::SetData(std::string key, DataValue value) {
  Data().insert_or_assign(std::move(key), std::move(value));
}

}  // namespace tavro::context
