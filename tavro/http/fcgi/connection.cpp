/*
 * Serves one FastCGI connection. Run drives Serve, which reads records through ReadRecord and Fill
 * from a buffered socket, answers management records, and gathers one request's parameters and
 * body before handing them to Answer. Answer builds a Request from the CGI parameters with
 * BuildRequest and runs the handler against an fcgi::Answer, whose Emit turns the CGI-style head
 * and body into stdout records sent through WriteAll. Every socket wait goes through watch_ with
 * the read or write time-out. When Serve returns, Run closes the socket, removes it from the
 * shared active map, notifies changed and deletes the connection.
 */
#include "tavro/http/fcgi/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <exception>

#include "tavro/http/fcgi/records.h"
#include "tavro/http/header.h"
#include "tavro/http/response_base.h"
#include "tavro/http/status.h"

namespace tavro::http::fcgi {

namespace {

// Parameters beyond this size end the connection: no web server sends so many.
constexpr size_t kMaxParamBytes = size_t(1) << 20;

// Control bytes shown as "?" so that a log line stays one line.
std::string SafeForLog(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 100)) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  return out;
}

// Builds a header name from the part of an HTTP_ parameter after the prefix. Each '_' becomes '-',
// and the first byte and each byte after a '-' keep their case while the others are lowered, so
// "ACCEPT_ENCODING" gives "Accept-Encoding".
std::string HeaderNameFromParam(std::string_view p) {
  std::string out;
  bool upper = true;
  for (char c : p) {
    if (c == '_') {
      out.push_back('-');
      upper = true;
    } else {
      out.push_back(upper ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      upper = false;
    }
  }
  return out;
}

// The request the parameters (CGI meta-variables) describe, with its body.
Result<Request> BuildRequest(std::string_view params, std::string& body) {
  Request r;
  std::string scriptName, pathInfo, query, remoteAddr, remotePort;
  // Parameters not named here are ignored. CONTENT_TYPE and CONTENT_LENGTH carry no HTTP_ prefix,
  // so they are mapped to headers by name, and empty ones are skipped. HTTPS counts as TLS only
  // for "on", "ON" or "1".
  bool wellFormed = ForEachPair(params, [&](std::string_view k, std::string_view v) {
    if (k == "REQUEST_METHOD") r.Method = v;
    else if (k == "REQUEST_URI") r.RequestURI = v;
    else if (k == "SERVER_PROTOCOL") r.Proto = v;
    else if (k == "SCRIPT_NAME") scriptName = v;
    else if (k == "PATH_INFO") pathInfo = v;
    else if (k == "QUERY_STRING") query = v;
    else if (k == "REMOTE_ADDR") remoteAddr = v;
    else if (k == "REMOTE_PORT") remotePort = v;
    else if (k == "HTTPS") r.TLS = v == "on" || v == "ON" || v == "1";
    else if (k == "CONTENT_TYPE" && !v.empty()) r.Header.Add("Content-Type", v);
    else if (k == "CONTENT_LENGTH" && !v.empty()) r.Header.Add("Content-Length", v);
    else if (k.substr(0, 5) == "HTTP_") r.Header.Add(HeaderNameFromParam(k.substr(5)), v);
  });
  // ForEachPair returns false when a length runs past the stream's end; the pairs before that
  // point were already applied, but the result is an error, which Answer turns into a 400.
  if (!wellFormed) return Error("malformed parameters");
  if (r.Method.empty()) r.Method = "GET";
  // Without REQUEST_URI the target is rebuilt from SCRIPT_NAME and PATH_INFO, or "/" when both are
  // empty, and the query is appended: "/app", "/x" and "a=1" give "/app/x?a=1".
  if (r.RequestURI.empty()) {
    r.RequestURI = scriptName + pathInfo;
    if (r.RequestURI.empty()) r.RequestURI = "/";
    if (!query.empty()) r.RequestURI += "?" + query;
  }
  // Only the exact shape "HTTP/d.d" sets the version digits, e.g. "HTTP/1.1" gives 1 and 1; any
  // other value leaves both fields as Request sets them.
  if (r.Proto.size() == 8 && r.Proto.substr(0, 5) == "HTTP/") {
    r.ProtoMajor = r.Proto[5] - '0';
    r.ProtoMinor = r.Proto[7] - '0';
  }
  auto url = ParseRequestTarget(r.RequestURI);
  if (!url) return url.error();
  r.URL = std::move(*url);
  r.Host = std::string(r.Header.Get("Host"));
  if (!remoteAddr.empty()) {
    // A ':' marks an IPv6 address, which is bracketed so that the port stays separable: "::1" with
    // port "8080" gives "[::1]:8080". A missing port becomes "0".
    bool v6 = remoteAddr.find(':') != std::string::npos;
    r.RemoteAddr = (v6 ? "[" + remoteAddr + "]" : remoteAddr) + ":" + (remotePort.empty() ? "0" : remotePort);
  }
  // The caller's body buffer is moved from here, so it must not be relied on afterwards.
  r.Body = std::move(body);
  return r;
}

}  // namespace

// The CGI-style answer ("Status:" line, headers, blank line, body) in stdout records, written
// whenever the response's buffer is sent on.
class Answer final : public ResponseBase {
 public:
  // write_ receives finished record bytes and returns false once the peer is gone.
  Answer(uint16_t id, bool isHead, std::function<bool(std::string_view)> write) : id_(id), write_(std::move(write)) {
    ResetBase(isHead);
  }
  bool Failed() const { return failed_; }

 protected:
  // On the first call the head is built once: PrepareHead, a "Status: <code> <text>" line, each
  // valid header with CR and LF in its value turned into spaces, then a blank line. Later calls
  // send only what is buffered in pending_. For HEAD the buffered body is thrown away, so only the
  // head goes out. Each call packs head and body into out_ and writes them in one WriteAll.
  void Emit(bool final) override {
    if (failed_) return;
    std::string head;
    if (!headSent_) {
      PrepareHead(final);
      head = "Status: " + std::to_string(status_) + " " + std::string(StatusText(status_)) + "\r\n";
      for (const auto& [k, v] : header_) {
        // A name that is not a token could end the head early or smuggle fields in.
        if (!ValidHeaderFieldName(k)) {
          if (ErrorLog) ErrorLog("fcgi: invalid header field name \"" + SafeForLog(k) + "\" dropped");
          continue;
        }
        head += k + ": ";
        for (char c : v) head.push_back(c == '\r' || c == '\n' ? ' ' : c);
        head += "\r\n";
      }
      head += "\r\n";
      headSent_ = true;
    }
    if (isHead_) pending_.clear();
    out_.clear();
    if (!head.empty()) AppendRecords(out_, kStdout, id_, head);
    if (!pending_.empty()) AppendRecords(out_, kStdout, id_, pending_);
    pending_.clear();
    // Once a write fails, failed_ makes every later Emit a no-op, and Answer ends the connection.
    if (!out_.empty() && !write_(out_)) failed_ = true;
  }

 private:
  uint16_t id_;
  std::function<bool(std::string_view)> write_;
  std::string out_;
};

// The watch is dropped before the descriptor is closed. The descriptor leaves active under mu
// before changed is notified, so a thread waiting on changed sees the removal when it wakes.
void Connection::Run() {
  Serve();
  watch_.Forget();
  ::close(fd_);
  {
    std::lock_guard lock(served_.mu);
    served_.active.erase(fd_);
  }
  served_.changed.notify_all();
  delete this;  // nothing of the task is touched once Run returns
}

// The buffer is compacted only when every byte read has been taken. Reads then come in 16 KiB
// pieces until n untaken bytes are buffered. A closed peer or a hard error gives false. EAGAIN
// suspends on the watch until the socket is readable, using 60 seconds when ReadTimeout is zero or
// negative.
bool Connection::Fill(size_t n) {
  if (taken_ > 0 && taken_ == in_.size()) {
    in_.clear();
    taken_ = 0;
  }
  char buf[16384];
  while (in_.size() - taken_ < n) {
    ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got > 0) {
      in_.append(buf, size_t(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto timeout = served_.opts.ReadTimeout.count() > 0 ? served_.opts.ReadTimeout : std::chrono::seconds(60);
    if (!watch_.Wait(fd_, loop::Ready::Read, timeout)) return false;
  }
  return true;
}

bool Connection::ReadRecord(Record& r) {
  if (!Fill(kHeadBytes)) return false;
  const Head h = ParseHead(reinterpret_cast<const unsigned char*>(in_.data() + taken_));
  // Only protocol version 1 is accepted; any other version ends the connection.
  if (h.version != 1) return false;
  // Padding is read and skipped with the record, so the next head starts at taken_. For example,
  // content 5 and padding 3 consume 16 bytes in all.
  const size_t total = kHeadBytes + h.contentLength + h.paddingLength;
  if (!Fill(total)) return false;
  r.type = h.type;
  r.id = h.requestId;
  r.content.assign(in_, taken_ + kHeadBytes, h.contentLength);
  taken_ += total;
  return true;
}

// MSG_NOSIGNAL makes a closed peer give an error instead of raising SIGPIPE. A send of 0, or
// EAGAIN, waits for writability with the write time-out, which is 60 seconds when unset.
bool Connection::WriteAll(std::string_view data) {
  const auto timeout = served_.opts.WriteTimeout.count() > 0 ? served_.opts.WriteTimeout : std::chrono::seconds(60);
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!watch_.Wait(fd_, loop::Ready::Write, timeout)) return false;
  }
  return true;
}

void Connection::Serve() {
  for (;;) {
    // One request: its begin record, its parameters and its body, each stream ended by an
    // empty record. Records of other requests are refused: this responder does not multiplex.
    uint16_t id = 0;
    bool keep = false, paramsDone = false, bodyDone = false;
    int refused = 0;
    std::string params, body, reply;
    // idle_ is set before the stop check and cleared at the first record read, so Idle reports
    // true while the connection waits for a request's first record.
    idle_.store(true, std::memory_order_relaxed);
    {
      std::lock_guard lock(served_.mu);
      // Stop is checked once per request under mu, so a stop arriving while a request is read or
      // answered lets that request finish.
      if (served_.stopping) return;
    }
    // The loop runs until a begin record has been taken and both the parameters and stdin streams
    // have ended with empty records.
    while (id == 0 || !paramsDone || !bodyDone) {
      Record r;
      if (!ReadRecord(r)) return;
      idle_.store(false, std::memory_order_relaxed);
      reply.clear();
      // A get-values request is answered with MaxConnections for FCGI_MAX_CONNS and FCGI_MAX_REQS,
      // or 1000 when there is no limit, and "0" for FCGI_MPXS_CONNS; other names are left out of
      // the result.
      if (r.id == 0) {  // a management record
        if (r.type == kGetValues) {
          std::string values;
          ForEachPair(r.content, [&](std::string_view name, std::string_view) {
            if (name == "FCGI_MAX_CONNS" || name == "FCGI_MAX_REQS")
              AppendPair(values, name, std::to_string(served_.opts.MaxConnections ? served_.opts.MaxConnections : 1000));
            else if (name == "FCGI_MPXS_CONNS") AppendPair(values, name, "0");
          });
          AppendRecords(reply, kGetValuesResult, 0, values);
        } else {
          // The unknown-type body is 8 bytes: the record type followed by seven zeros.
          std::string unknown(8, '\0');
          unknown[0] = static_cast<char>(r.type);
          AppendRecords(reply, kUnknownType, 0, unknown);
        }
      } else if (r.type == kBeginRequest) {
        const auto* b = reinterpret_cast<const unsigned char*>(r.content.data());
        // The role is the first two body bytes, big-endian, and the flags are the third. A body
        // shorter than 3 bytes gives role 0, which is refused as an unknown role before b[2] is
        // read.
        const uint16_t role = r.content.size() >= 3 ? static_cast<uint16_t>((b[0] << 8) | b[1]) : 0;
        // A second begin while a request is open is refused with cant-multiplex under its own id;
        // the open request goes on.
        if (id != 0) {
          AppendEndRequest(reply, r.id, 0, kCantMultiplex);
        } else if (role != kResponder) {
          AppendEndRequest(reply, r.id, 0, kUnknownRole);
        } else {
          id = r.id;
          keep = (b[2] & kKeepConnection) != 0;
        }
      } else if (r.id != id) {
        continue;  // a record of no request of ours
      } else if (r.type == kAbortRequest) {
        // An abort is answered as complete. With keep-connection the loop starts over for a new
        // request; otherwise the connection ends.
        AppendEndRequest(reply, id, 0, kRequestComplete);
        if (!WriteAll(reply) || !keep) return;
        id = 0;
        paramsDone = bodyDone = false;
        params.clear();
        body.clear();
        continue;
      } else if (r.type == kParams) {
        // An empty params record ends the stream. More than kMaxParamBytes in total ends the
        // connection without an answer.
        if (r.content.empty()) paramsDone = true;
        else if (params.size() + r.content.size() > kMaxParamBytes) return;
        else params += r.content;
      } else if (r.type == kStdin) {
        if (r.content.empty()) {
          bodyDone = true;
        } else if (body.size() + r.content.size() > served_.opts.MaxBodyBytes) {
          // Answered at once, and the connection ends with it: the rest is not read.
          refused = 413;
          // Marking both streams done leaves the read loop at once, so the 413 is written before
          // the rest of the body arrives.
          paramsDone = bodyDone = true;
          keep = false;
        } else {
          body += r.content;
        }
      }
      // reply holds the management and end-request records of this pass and is written before the
      // next record is read.
      if (!reply.empty() && !WriteAll(reply)) return;
    }
    // The connection ends after a failed answer, or when the begin record did not ask to keep it.
    if (!Answer(id, params, body, refused) || !keep) return;
  }
}

// A refused or unparsable request gets a plain-text answer with its status line repeated as the
// body, e.g. status 400 with its text. Otherwise the handler runs; an exception or a failed write
// returns false without any end-request record, which ends the connection. On success the tail is
// an empty stdout record that closes the stream, then an end-request record with application
// status 0 and request-complete.
bool Connection::Answer(uint16_t id, const std::string& params, std::string& body, int refused) {
  std::string tail;
  auto req = refused ? Result<Request>(Error("request body too large")) : BuildRequest(params, body);
  if (!req) {
    const int status = refused ? refused : 400;
    const std::string text = std::to_string(status) + " " + std::string(StatusText(status));
    AppendRecords(tail, kStdout, id, "Status: " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text);
  } else {
    fcgi::Answer w(id, req->Method == "HEAD", [this](std::string_view d) { return WriteAll(d); });
    w.ErrorLog = served_.opts.ErrorLog;
    try {
      served_.opts.Handler->ServeHTTP(w, *req);
      w.Finish();
    } catch (const std::exception& e) {
      if (served_.opts.ErrorLog) served_.opts.ErrorLog(std::string("fcgi: panic serving: ") + e.what());
      return false;
    } catch (...) {
      if (served_.opts.ErrorLog) served_.opts.ErrorLog("fcgi: panic serving: unknown exception");
      return false;
    }
    if (w.Failed()) return false;
  }
  AppendRecords(tail, kStdout, id, {});
  AppendEndRequest(tail, id, 0, kRequestComplete);
  return WriteAll(tail);
}

}  // namespace tavro::http::fcgi
