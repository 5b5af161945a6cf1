#pragma once
// A plain HTTP/1.1 client for the end-to-end tests: one connection per request, the answer
// read whole. Requests go to the loopback address only.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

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

inline HttpResponse Request(int port, const std::string& method, const std::string& target, const Headers& headers = {},
                            const std::string& body = {}) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::connection, "close");
  for (const auto& [k, v] : headers) req.insert(k, v);
  if (!body.empty() || method == "POST") {
    req.body() = body;
    req.prepare_payload();
  }
  http::write(socket, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(method == "HEAD");
  http::read(socket, buf, parser);
  auto& res = parser.get();
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers.emplace(std::move(name), std::string(f.value()));
  }
  out.body = std::move(res.body());
  beast::error_code ec;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  return out;
}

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
