#pragma once
// An incoming HTTP request as handlers see it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "tavro/base/error.h"
#include "tavro/http/cookie.h"
#include "tavro/http/header.h"
#include "tavro/http/multipart.h"
#include "tavro/http/temp_file.h"
#include "tavro/http/values.h"

namespace tavro::http {

// The memory limit FormValue and FormFile use when they parse a multipart body on their own.
constexpr int64_t kDefaultMaxMemory = int64_t(32) << 20;

// The error text of a missing upload.
inline constexpr std::string_view kErrMissingFile = "http: no such file";

class Request {
 public:
  std::string Method;      // "GET", "POST", ...
  std::string RequestURI;  // the request target exactly as sent ("/a%20b?x=1")
  boost::urls::url URL;    // the parsed target; path() is decoded, encoded_query() raw
  std::string Proto = "HTTP/1.1";
  int ProtoMajor = 1;
  int ProtoMinor = 1;
  std::string Host;        // Host header (or the host of an absolute target)
  std::string RemoteAddr;  // "ip:port" of the peer ("[v6]:port"; "@" for Unix sockets)
  http::Header Header;     // every request header, names case-insensitive
  std::string Body;        // the whole body, chunked encoding removed (empty when BodyFile holds it)
  // Set when the body was too large to keep in memory: the file holding it.
  std::unique_ptr<TempFile> BodyFile;
  bool TLS = false;        // arrived over TLS
  bool Close = false;      // the client asked to close the connection after this request

  // Parsed forms; filled by ParseForm / ParseMultipartForm.
  Values Form;      // body values first, then URL query values
  Values PostForm;  // body values only
  std::unique_ptr<http::MultipartForm> MultipartForm;
  // Upper bound of a URL-encoded body that ParseForm reads ("http: POST too large" beyond).
  int64_t MaxFormSize = int64_t(10) << 20;

  // Bytes of body, in memory or in BodyFile.
  uint64_t BodySize() const;
  // The body from wherever it is held, at most limit bytes of it.
  Result<std::string> ReadBody(uint64_t limit) const;

  // The request path, percent-decoded.
  std::string Path() const;
  // The raw query text after "?" (without it).
  std::string_view RawQuery() const;

  // Parses the URL query and, for POST, PUT and PATCH with a URL-encoded body, the body. Runs once.
  Error ParseForm();
  bool FormParsed() const { return formParsed_; }
  // Parses a multipart/form-data body (ParseForm first). Errors: "request Content-Type isn't
  // multipart/form-data", "no multipart boundary param in Content-Type" and parse errors.
  Error ParseMultipartForm(int64_t maxMemory);
  // First value of the key from Form, parsing as needed (errors ignored).
  std::string FormValue(std::string_view key);
  // First value of the key from PostForm, parsing as needed (errors ignored).
  std::string PostFormValue(std::string_view key);

  struct FormFileResult {
    std::unique_ptr<std::istream> File;
    const FileHeader* Header = nullptr;
  };
  // The first file uploaded under key; "http: no such file" when there is none.
  Result<FormFileResult> FormFile(std::string_view key);

  std::vector<http::Cookie> Cookies() const { return ReadCookies(Header); }
  // The named cookie; "http: named cookie not present" when absent.
  Result<http::Cookie> Cookie(std::string_view name) const;

 private:
  bool formParsed_ = false;
  bool postFormParsed_ = false;
};

// Parses a request target leniently: bytes that are not allowed in a URL are escaped first.
Result<boost::urls::url> ParseRequestTarget(std::string_view target);

}  // namespace tavro::http
