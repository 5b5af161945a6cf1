#pragma once
// Inside the HTTP server: Beast's parser feeding our Request directly, with no intermediate field
// container (whose per-field size cap would turn a large header into an exception) and no second
// copy of the headers. The body stays in memory while it fits the per-request and the shared
// allowance, and goes to a temporary file beyond. The parser runs on a loop, so it only stages
// the file's bytes; the connection has them written on the blocking pool (WriteStaged).
#include <boost/beast/http.hpp>
#include <cstdint>
#include <string>

#include "tavro/http/request.h"
#include "tavro/http/server/state.h"

namespace tavro::http::server {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser(Request& r, State& srv, uint64_t& heldMemory) : req_(r), srv_(srv), held_(heldMemory) {}
  ~RequestParser() override;
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;
  int Version() const { return version_; }
  // The body could not be stored (the temporary file failed).
  bool StoreFailed() const { return storeFailed_; }
  // Bytes wait for the temporary file: enough for one write, or the body is complete.
  bool HasStaged() const { return !staged_.empty() && (staged_.size() >= kStageBytes || is_done()); }
  // Creates the temporary file on first use and appends the staged bytes; runs off the loop,
  // while the connection reads nothing. False (logged) when the disk refuses.
  bool WriteStaged();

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
  // From now on the body goes to a temporary file: what is in memory is staged for it first.
  void Spill();
  bool Fail(const Error& e);
  // Gives back the in-memory body's share of the allowance once it has gone to the file.
  void ReleaseStaged();

  static constexpr size_t kStageBytes = 256 * 1024;

  Request& req_;
  State& srv_;
  uint64_t& held_;
  int version_ = 11;
  std::string transferEncoding_;
  int hosts_ = 0;
  bool contentLength_ = false;
  bool storeFailed_ = false;
  bool spilled_ = false;
  std::string staged_;       // bytes bound for the temporary file
  uint64_t stagedHeld_ = 0;  // of the shared allowance, held by staged_ until written
};

}  // namespace tavro::http::server
