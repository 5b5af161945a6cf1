// The e2e client's request on Boost.Beast, kept in this one unit so that the tests including its
// header do not parse Beast and Asio.
#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace e2e {

HttpResponse Request(int port, const std::string& method, const std::string& target, const Headers& headers,
                     const std::string& body) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  // Only loopback is dialed. The throwing overloads are used, so a refused connection or a failed
  // write or read throws instead of returning a partial answer.
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::connection, "close");
  // insert adds a field even when one of that name exists, so every caller header is sent,
  // including repeats.
  for (const auto& [k, v] : headers) req.insert(k, v);
  // A POST always gets a Content-Length, even 0, from prepare_payload. Other methods get none
  // unless they carry a body.
  if (!body.empty() || method == "POST") {
    req.body() = body;
    req.prepare_payload();
  }
  http::write(socket, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // Tells the parser a HEAD answer has no body. Otherwise it would wait for the bytes its
  // Content-Length announces.
  parser.skip(method == "HEAD");
  http::read(socket, buf, parser);
  auto& res = parser.get();
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    // Names are lower-cased to match the lookups of HttpResponse::Header and All.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers.emplace(std::move(name), std::string(f.value()));
  }
  out.body = std::move(res.body());
  beast::error_code ec;
  // The error is ignored: the server may already have closed its side after answering.
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  return out;
}

}  // namespace e2e
