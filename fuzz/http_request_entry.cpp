// Raw requests through the same steps the server takes (header and body parsing into a Request,
// target parsing, Host) and then through everything that reads a request on our side.
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <string>

#include "fuzz/entries.h"
#include "tavro/context/acceptencoder.h"
#include "tavro/context/context.h"
#include "tavro/http/cookie.h"
#include "tavro/http/file_server.h"
#include "tavro/http/http_time.h"
#include "tavro/http/media_type.h"
#include "tavro/http/recorder.h"
#include "tavro/http/request.h"
#include "tavro/http/responses.h"
#include "tavro/http/values.h"

namespace tavro::fuzz {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Memory cap of 65536 bytes handed to ParseMultipartForm, CopyBody and ParseFormOrMulitForm;
// ReadThroughContext checks that CopyBody keeps to it.
constexpr int64_t kMaxMemory = int64_t(1) << 16;

// The server's request parser in miniature: headers go straight into the Request.
class Parser : public bhttp::basic_parser<true> {
 public:
  // Holds a reference, so the Request must outlive the parser; every callback writes into it.
  explicit Parser(http::Request& r) : req_(r) {}
  int Version() const { return version_; }

 private:
  // Beast reports the version as ten times major plus minor, so HTTP/1.1 arrives as 11 and
  // BuildRequest splits it back.
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version,
                       beast::error_code&) override {
    req_.Method.assign(method.data(), method.size());
    req_.RequestURI.assign(target.data(), target.size());
    version_ = version;
  }
  // Required by the base class; it sets an error so a status line can never be taken as a request.
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = bhttp::error::bad_method;
  }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    // Every field, repeats included, goes through Header.Add in arrival order.
    req_.Header.Add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  // Returning the full size tells the parser every byte was taken; a smaller count would make put
  // report less consumed.
  size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    req_.Body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  // Chunked bodies land in the same Body as fixed-length ones, with the chunk framing already
  // stripped.
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    req_.Body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  http::Request& req_;
  int version_ = 11;
};

// Feeds the whole input as if it had arrived in one read; false when it is not one complete,
// valid request.
bool ParseWire(std::string_view data, http::Request& req, int& version) {
  Parser p(req);
  // Eager mode lets one put carry on from the header into the body instead of stopping after the
  // header.
  p.eager(true);
  // A header over 64 KiB or a body over 1 MiB makes put fail, which ends the parse with false.
  p.header_limit(64 * 1024);
  p.body_limit(1 << 20);
  beast::error_code ec;
  size_t used = 0;
  // put may take only part of the buffer, so the loop offers the rest, from offset used, until the
  // message is done.
  while (!p.is_done()) {
    size_t n = p.put(boost::asio::const_buffer(data.data() + used, data.size() - used), ec);
    used += n;
    if (ec == bhttp::error::need_more) {
      ec = {};
      if (n > 0 && used < data.size()) continue;
      // The input is used up, as when the peer closes: only a body read to the end completes.
      if (!p.got_some()) return false;
      // put_eof completes only a message whose body ends with the connection; a Content-Length or
      // chunked body still short gives an error or stays unfinished.
      p.put_eof(ec);
      if (ec || !p.is_done()) return false;
      break;
    }
    // A put that takes nothing and reports no need_more would loop forever, so it counts as
    // failure.
    if (ec || n == 0) return false;
  }
  version = p.Version();
  return true;
}

// Rooted clean paths keep no empty, "." or ".." element.
void CheckCleanPath(std::string_view in) {
  // Even empty or unrooted input must clean to something non-empty; the checks after this apply to
  // rooted input only.
  std::string clean = http::CleanPath(in);
  Require(!clean.empty(), "CleanPath gave an empty path");
  if (in.empty() || in.front() != '/') return;
  Require(clean.front() == '/', "CleanPath lost the root of " + std::string(in));
  // Ruling out "//" covers empty inner elements, so the loop only looks for dots; for "/a/" the
  // rest "a/" yields "a" and then the loop ends on an empty rest.
  Require(clean.find("//") == std::string::npos, "CleanPath kept \"//\": " + clean);
  std::string_view rest = std::string_view(clean).substr(1);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view elem = rest.substr(0, slash);
    Require(elem != "." && elem != "..", "CleanPath kept a dot element: " + clean);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Cleaning must be idempotent: a cleaned path cleaned again stays the same.
  Require(http::CleanPath(clean) == clean, "CleanPath is not stable on " + clean);
}

// Serves Content() to ServeContent through a string_view, so the string must outlive it; a read
// past the end fails the run.
class StringSource : public http::ContentSource {
 public:
  explicit StringSource(std::string_view s) : s_(s) {}
  int64_t Size() const override { return int64_t(s_.size()); }
  Error ReadAt(int64_t off, size_t n, std::string& out) const override {
    Require(off >= 0 && size_t(off) + n <= s_.size(), "ServeContent read outside the content");
    out.append(s_.substr(size_t(off), n));
    return {};
  }

 private:
  std::string_view s_;
};

// Built once per process: byte i is 'a' + i % 26, so byte 27 is 'b' and a body shifted by an
// offset that is not a multiple of 26 differs.
const std::string& Content() {
  static const std::string content = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s.push_back(char('a' + i % 26));
    return s;
  }();
  return content;
}

// Range and conditional headers against a known content: a single-range answer carries exactly
// the bytes its Content-Range names.
void ServeKnownContent(http::Request& req) {
  const std::string& content = Content();
  // Fixed modification time, so conditional headers compare against a constant.
  auto modtime = http::Clock::time_point(std::chrono::seconds(1'600'000'000));
  http::ResponseRecorder w(req.Method == "HEAD");
  // X-Etag from the input sets the response's Etag, so the entity-tag conditions have a tag to
  // compare against.
  if (req.Header.Has("X-Etag")) w.Header().Set("Etag", req.Header.Get("X-Etag"));
  http::ServeContent(w, req, "/file.txt", modtime, StringSource(content));
  w.Finish();
  // Only a 206 body is checked; a HEAD answer carries none.
  if (w.Code() != 206 || req.Method == "HEAD") return;
  std::string_view cr = w.SentHeader().Get("Content-Range");
  if (cr.empty()) return;  // multipart/byteranges
  long long first = 0, last = 0, size = 0;
  // Example: "bytes 0-9/1000" gives first 0, last 9, size 1000, and the body must be the 10 bytes
  // "abcdefghij".
  Require(std::sscanf(std::string(cr).c_str(), "bytes %lld-%lld/%lld", &first, &last, &size) == 3,
          "malformed Content-Range " + std::string(cr));
  Require(size == (long long)content.size() && first >= 0 && first <= size && last < size,
          "Content-Range outside the content: " + std::string(cr));
  // last below first expects an empty body rather than a negative length.
  std::string_view expect = last >= first ? std::string_view(content).substr(size_t(first), size_t(last - first + 1))
                                          : std::string_view();
  Require(w.Body == expect, "206 body differs from its Content-Range " + std::string(cr));
}

void ReadForms(http::Request& req) {
  (void)req.ParseForm();
  if (http::MediaTypeOnly(req.Header.Get("Content-Type")) == "multipart/form-data") {
    // A false result from ParseMultipartForm is success; only then, with a form present, is each
    // file part read back.
    if (!req.ParseMultipartForm(kMaxMemory) && req.MultipartForm) {
      for (const auto& [name, files] : req.MultipartForm->File) {
        for (const auto& f : files) {
          auto all = f.ReadAll();
          // A failed ReadAll is tolerated; a successful one must hold exactly Size bytes.
          Require(!all || int64_t(all->size()) == f.Size, "file part size differs from its content");
        }
      }
    }
  }
  (void)req.FormValue("a");
  (void)req.PostFormValue("a");
  (void)req.FormFile("file");
  // Form values must survive Encode then ParseQuery unchanged, compared through Raw().
  std::string encoded = req.Form.Encode();
  http::Values again = http::ParseQuery(encoded);
  Require(again.Raw() == req.Form.Raw(), "form values do not survive Encode and ParseQuery: " + encoded);
}

void ReadHeaders(http::Request& req) {
  for (const auto& c : req.Cookies()) (void)req.Cookie(c.Name);
  (void)http::ParseMediaType(req.Header.Get("Content-Type"));
  for (const char* name : {"If-Modified-Since", "If-Unmodified-Since", "If-Range", "Date"}) {
    if (auto t = http::ParseHTTPTime(req.Header.Get(name))) {
      auto again = http::ParseHTTPTime(http::FormatHTTPTime(*t));
      // Formatting keeps whole seconds only, so the re-read time must equal the first one floored
      // to seconds.
      Require(again && *again == std::chrono::floor<std::chrono::seconds>(*t), "HTTP date does not round-trip");
    }
  }
  // Ranges are taken against the 1000-byte Content(); each must lie within it, so start + length
  // stays at most 1000.
  auto ranges = http::ParseRange(req.Header.Get("Range"), int64_t(Content().size()));
  if (ranges) {
    for (const auto& r : *ranges) {
      Require(r.start >= 0 && r.length >= 0 && r.start + r.length <= int64_t(Content().size()),
              "ParseRange gave a range outside the content");
    }
  }
  std::string_view ae = req.Header.Get("Accept-Encoding");
  std::string_view enc = context::ParseEncoding(req.Method, ae);
  Require(enc.empty() || enc == "gzip" || enc == "deflate", "unknown encoding chosen");
  std::string out;
  // Compresses at most the first 4096 body bytes with the encoding parsed from Accept-Encoding;
  // any error fails the run.
  auto res = context::WriteBody(context::parseEncoding(ae), out, req.Body.substr(0, 4096));
  Require(!res.error, "WriteBody failed: " + res.error.message());
}

void ReadThroughContext(http::Request& req) {
  http::ResponseRecorder w;
  context::Context ctx;
  // Reset binds the context to w and req, and Release comes after every read; both objects outlive
  // the context's use.
  ctx.Reset(w, req);
  auto& in = ctx.Input;
  (void)in.Scheme();
  (void)in.Site();
  (void)in.Port();
  (void)in.SubDomains();
  (void)in.IP();
  (void)in.Proxy();
  (void)in.AcceptsHTML();
  (void)in.AcceptsXML();
  (void)in.AcceptsJSON();
  (void)in.IsUpload();
  (void)in.Cookie("session");
  (void)ctx.GetSecureCookie("secret", "login");
  (void)ctx.XSRFToken("secret", 3600);
  (void)in.Query("a");
  const std::string& body = in.CopyBody(kMaxMemory);
  // With kMaxMemory at 65536, a 70000-byte body must come back as at most 65536 bytes.
  Require(int64_t(body.size()) <= kMaxMemory, "CopyBody went beyond its limit");
  (void)in.ParseFormOrMulitForm(kMaxMemory);
  (void)in.Form();
  ctx.Release();
}

// What the server does before calling a handler: parse, then fill the URL, protocol and Host.
bool BuildRequest(std::string_view data, http::Request& req) {
  int version = 11;
  if (!ParseWire(data, req, version)) return false;
  auto url = http::ParseRequestTarget(req.RequestURI);
  if (!url) return false;
  req.URL = std::move(*url);
  // 11 gives 1.1 and 10 gives 1.0.
  req.ProtoMajor = version / 10;
  req.ProtoMinor = version % 10;
  // The Host header wins; an absolute-form target's authority fills Host only when the header is
  // absent or empty.
  req.Host.assign(req.Header.Get("Host"));
  if (req.Host.empty() && req.URL.has_authority()) req.Host.assign(req.URL.encoded_host_and_port());
  // A fixed peer, so accessors that read the remote address have a value.
  req.RemoteAddr = "192.0.2.7:40000";
  return true;
}

}  // namespace

void HttpRequest(std::string_view data) {
  http::Request req;
  // Input the parser rejects ends the run quietly; that is not a finding.
  if (!BuildRequest(data, req)) return;
  // Both the parsed path and the raw target must clean to rooted, dot-free, stable paths when they
  // start with '/'.
  CheckCleanPath(req.Path());
  CheckCleanPath(req.RequestURI);
  (void)req.RawQuery();
  ReadHeaders(req);
  ReadForms(req);
  ServeKnownContent(req);

  http::Request fresh;  // forms parse once per request, so the context gets its own copy
  // Built from the same bytes, so the context sees the request as it arrived.
  if (BuildRequest(data, fresh)) ReadThroughContext(fresh);
}

}  // namespace tavro::fuzz
