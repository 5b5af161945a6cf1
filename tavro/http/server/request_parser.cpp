// The first step of a request's life: its head and body, from the bytes a connection read.
#include "tavro/http/server/request_parser.h"

#include "tavro/http/header.h"
#include "tavro/http/temp_file.h"

namespace tavro::http::server {

namespace bhttp = boost::beast::http;

void RequestParser::on_request_impl(bhttp::verb, string_view method, string_view target, int version, error_code&) {
  req_.Method.assign(method.data(), method.size());
  req_.RequestURI.assign(target.data(), target.size());
  version_ = version;
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) { ec = bhttp::error::bad_method; }

void RequestParser::on_field_impl(field f, string_view name, string_view value, error_code&) {
  std::string_view v(value.data(), value.size());
  if (f == field::transfer_encoding) {
    if (!transferEncoding_.empty()) transferEncoding_ += ',';
    transferEncoding_ += v;
  } else if (f == field::host) {
    ++hosts_;
  } else if (f == field::content_length) {
    contentLength_ = true;
  }
  req_.Header.Add(std::string_view(name.data(), name.size()), v);
}

// Framing that two parties could read differently is refused: a body whose length only the
// connection's end would tell (a last coding other than chunked), a length given twice over, and
// a request naming two hosts.
void RequestParser::on_header_impl(error_code& ec) {
  if (hosts_ > 1) {
    ec = bhttp::error::bad_value;
    return;
  }
  if (transferEncoding_.empty()) return;
  std::string_view te = transferEncoding_;
  size_t comma = te.rfind(',');
  std::string_view last = comma == std::string_view::npos ? te : te.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  if (!EqualFold(last, "chunked") || contentLength_) ec = bhttp::error::bad_transfer_encoding;
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  if (!length) return;
  if (*length > srv_.opts.MaxMemory) {
    Spill();
  } else {
    req_.Body.reserve(size_t(std::min<std::uint64_t>(*length, 1 << 20)));
  }
}

size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  Store(std::string_view(body.data(), body.size()), ec);
  return body.size();
}

size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  Store(std::string_view(body.data(), body.size()), ec);
  return body.size();
}

void RequestParser::Store(std::string_view data, error_code& ec) {
  if (storeFailed_) {
    ec = bhttp::error::body_limit;
    return;
  }
  if (!spilled_) {
    if (req_.Body.size() + data.size() <= srv_.opts.MaxMemory && srv_.ReserveBodyMemory(data.size())) {
      held_ += data.size();
      req_.Body.append(data);
      return;
    }
    Spill();
  }
  staged_.append(data);
}

void RequestParser::Spill() {
  spilled_ = true;
  staged_ = std::move(req_.Body);
  std::string().swap(req_.Body);
  stagedHeld_ = held_;
  held_ = 0;
}

bool RequestParser::WriteStaged() {
  if (!req_.BodyFile) {
    auto f = TempFile::Create();
    if (!f) return Fail(f.error());
    req_.BodyFile = std::move(*f);
  }
  if (Error e = req_.BodyFile->Append(staged_)) return Fail(e);
  // The first write may carry a whole in-memory body; later ones reuse a buffer of stage size.
  if (staged_.capacity() > 2 * kStageBytes)
    std::string().swap(staged_);
  else
    staged_.clear();
  ReleaseStaged();
  return true;
}

void RequestParser::ReleaseStaged() {
  srv_.ReleaseBodyMemory(stagedHeld_);
  stagedHeld_ = 0;
}

bool RequestParser::Fail(const Error& e) {
  srv_.Log("http: request body: " + e.message());
  req_.BodyFile.reset();
  std::string().swap(staged_);
  ReleaseStaged();
  storeFailed_ = true;
  return false;
}

RequestParser::~RequestParser() { ReleaseStaged(); }

}  // namespace tavro::http::server
