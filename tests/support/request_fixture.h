#pragma once
// In-process requests for handler tests: a request built from a few fields and a recorder
// that keeps the answer.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/http/recorder.h"
#include "tavro/http/request.h"

namespace tavro::testing {

// A request for `target` ("/path?query") with the given method, Host and headers.
inline http::Request MakeRequest(std::string_view method, std::string_view target,
                                 std::vector<std::pair<std::string, std::string>> headers = {},
                                 std::string body = {}) {
  http::Request r;
  r.Method = std::string(method);
  r.RequestURI = std::string(target);
  auto url = http::ParseRequestTarget(target);
  if (url) r.URL = *url;
  r.Host = "example.com";
  r.RemoteAddr = "10.0.0.9:51000";
  for (auto& [k, v] : headers) {
    if (http::EqualFold(k, "Host")) {
      r.Host = v;
    } else {
      r.Header.Add(k, v);
    }
  }
  r.Body = std::move(body);
  return r;
}

}  // namespace tavro::testing
