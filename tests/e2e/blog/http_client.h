#pragma once
// A plain HTTP/1.1 client for the end-to-end tests: one connection per request, the answer
// read whole. Requests go to the loopback address only.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <cctype>

namespace e2e {

struct HttpResponse {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // The first value of a header ("" when absent).
  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  std::vector<std::string> All(const std::string& lowerName) const {
    std::vector<std::string> out;
    auto [b, e] = headers.equal_range(lowerName);
    for (auto it = b; it != e; ++it) out.push_back(it->second);
    return out;
  }
  // The Set-Cookie header of a cookie ("" when the answer sets none of that name).
  std::string SetCookie(const std::string& name) const {
    for (const auto& c : All("set-cookie"))
      if (c.rfind(name + "=", 0) == 0) return c;
    return {};
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request on a new connection to 127.0.0.1:port, the answer read whole (bodies up to 64 MiB).
HttpResponse Request(int port, const std::string& method, const std::string& target, const Headers& headers = {},
                     const std::string& body = {});

// application/x-www-form-urlencoded text of the fields.
inline std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    for (int part = 0; part < 2; ++part) {
      for (unsigned char c : part == 0 ? k : v) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
          out += static_cast<char>(c);
        } else {
          out += '%';
          out += hex[c >> 4];
          out += hex[c & 15];
        }
      }
      if (part == 0) out += '=';
    }
  }
  return out;
}

// A multipart/form-data body: text fields, then file parts (field, client file name, content).
struct Multipart {
  std::string boundary = "e2eBoundary7MA4YWxkTrZu0gW";
  std::string body;

  Multipart& Field(const std::string& name, const std::string& value) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    return *this;
  }
  Multipart& File(const std::string& name, const std::string& filename, const std::string& content) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    return *this;
  }
  std::string Finish() const { return body + "--" + boundary + "--\r\n"; }
  std::string ContentType() const { return "multipart/form-data; boundary=" + boundary; }
};

}  // namespace e2e
