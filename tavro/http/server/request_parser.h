#pragma once
// Inside the HTTP server: Beast's parser feeding our Request directly, with no intermediate field
// container (whose per-field size cap would turn a large header into an exception) and no second
// copy of the headers. The body stays in memory while it fits the per-request and the shared
// allowance, and goes to a temporary file beyond.
#include <boost/beast/http.hpp>
#include <cstdint>
#include <string>

#include "tavro/http/request.h"
#include "tavro/http/server/state.h"

namespace tavro::http::server {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser(Request& r, State& srv, uint64_t& heldMemory) : req_(r), srv_(srv), held_(heldMemory) {}
  int Version() const { return version_; }
  // The body could not be stored (the temporary file failed).
  bool StoreFailed() const { return storeFailed_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;
  using field = boost::beast::http::field;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(field f, string_view name, string_view value, error_code&) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
  size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  void Store(std::string_view data, error_code& ec);
  // Moves what is in memory to a new temporary file; later bytes go there too.
  bool Spill(error_code& ec);
  bool Fail(const Error& e, error_code& ec);

  Request& req_;
  State& srv_;
  uint64_t& held_;
  int version_ = 11;
  std::string transferEncoding_;
  int hosts_ = 0;
  bool contentLength_ = false;
  bool storeFailed_ = false;
};

}  // namespace tavro::http::server
