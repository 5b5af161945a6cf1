#pragma once
// The reading half of a request context: request line, headers, cookies, route parameters,
// form values, the copied body and the per-request data map.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/context/data.h"
#include "tavro/context/params.h"
#include "tavro/http/request.h"

namespace tavro::context {

class Context;

class TavroInput {
 public:
  // The owning context.
  Context* Ctx = nullptr;
  // The request body as copied by CopyBody (empty until then).
  std::string RequestBody;
  // The controller method and controller type the dispatch chose for the request.
  std::string RunMethod;
  const std::type_info* RunController = nullptr;

  // Binds to the context's current request: parameters and data map dropped, body emptied.
  void Reset(Context* ctx);

  std::string_view Protocol() const;  // "HTTP/1.1"
  std::string_view URI() const;       // the request target as sent
  std::string URL() const;            // the decoded request path
  std::string Site() const;           // Scheme() + "://" + Domain()
  // "X-Forwarded-Proto", else the scheme of an absolute target, else "https"/"http" by TLS.
  std::string Scheme() const;
  // Host header without its port; the whole value when it has none; "localhost" when empty.
  std::string Domain() const { return Host(); }
  std::string Host() const;
  // Port of the Host header; 80 without one; 0 when it is not a number.
  int Port() const;
  // All Host labels but the last two, joined with "."; empty for fewer than three labels.
  std::string SubDomains() const;
  std::string_view Method() const;
  // Exact, case-sensitive comparison with the request method.
  bool Is(std::string_view method) const { return Method() == method; }
  bool IsGet() const { return Is("GET"); }
  bool IsPost() const { return Is("POST"); }
  bool IsHead() const { return Is("HEAD"); }
  bool IsOptions() const { return Is("OPTIONS"); }
  bool IsPut() const { return Is("PUT"); }
  bool IsDelete() const { return Is("DELETE"); }
  bool IsPatch() const { return Is("PATCH"); }
  bool IsAjax() const { return Header("X-Requested-With") == "XMLHttpRequest"; }
  bool IsSecure() const { return Scheme() == "https"; }
  bool IsWebsocket() const { return Header("Upgrade") == "websocket"; }
  bool IsUpload() const { return Header("Content-Type").find("multipart/form-data") != std::string_view::npos; }
  bool AcceptsHTML() const;
  bool AcceptsXML() const;
  bool AcceptsJSON() const;
  // "X-Forwarded-For" split at "," (pieces untrimmed); empty when the header is.
  std::vector<std::string_view> Proxy() const;
  // The host of the first proxy piece when there is one, else of the remote address.
  std::string IP() const;
  std::string_view Referer() const { return Header("Referer"); }
  std::string_view Refer() const { return Referer(); }
  std::string_view UserAgent() const { return Header("User-Agent"); }
  // First value of a request header (name case-insensitive); empty when absent.
  std::string_view Header(std::string_view name) const;
  // Value of a request cookie; empty when absent.
  std::string Cookie(std::string_view name) const;

  // Route parameters, names with their leading ':'.
  std::size_t ParamsLen() const { return params_.ParamsLen(); }
  std::string_view Param(std::string_view name) const { return params_.Param(name); }
  std::map<std::string, std::string> Params() const { return params_.Params(); }
  void SetParam(std::string_view name, std::string_view value) { params_.SetParam(name, value); }
  void ResetParams() { params_.ResetParams(); }
  // The parameter store itself, for the route tree to record a match into.
  RouteParams& RouteParameters() { return params_; }

  // A non-empty route parameter of exactly this name, else the first form value (parsing the
  // form first when needed), else empty.
  std::string Query(std::string_view name) const;
  // The request's form values, parsing them first when not yet parsed.
  const http::Values& Form() const;

  // Copies up to maxMemory bytes of the body (decompressing a "gzip" Content-Encoding) into
  // RequestBody, makes it the request's body and returns it. A broken gzip header copies nothing.
  const std::string& CopyBody(int64_t maxMemory);
  // Parses the multipart form (file parts beyond maxMemory spill to temporary files) or the
  // URL-encoded form. Fails with "Error parsing request body:" and the parser's text.
  Error ParseFormOrMulitForm(int64_t maxMemory);

  // The data map, created empty on first use.
  DataMap& Data();
  bool HasData() const { return hasData_; }
  // The value stored under key, or null when there is none.
  const DataValue* GetData(std::string_view key) const;
  void SetData(std::string key, DataValue value);

  // Fills dest from the form values under key (see bind.h for the shapes understood).
  template <class T>
  Error Bind(T& dest, std::string_view key) const;

 private:
  http::Request& req() const;

  RouteParams params_;
  DataMap data_;
  bool hasData_ = false;
};

}  // namespace tavro::context

#include "tavro/context/bind.h"
