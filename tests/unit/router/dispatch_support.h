#pragma once
// Drives a registry in-process: a request built from a method, a target, headers and a body,
// answered through ServeHTTP into a recorder.
#include <string>
#include <utility>
#include <vector>

#include "tavro/http/recorder.h"
#include "tavro/http/request.h"
#include "tavro/router.h"

namespace router_test {

struct Answer {
  int status = 0;
  tavro::http::Header header;
  std::string body;
};

inline Answer Serve(tavro::http::Handler& h, std::string method, std::string target,
                    std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
  tavro::http::Request r;
  r.Method = std::move(method);
  r.RequestURI = target;
  auto url = tavro::http::ParseRequestTarget(target);
  if (url) r.URL = *url;
  r.Host = "example.test";
  r.RemoteAddr = "127.0.0.1:50000";
  for (auto& [k, v] : headers) r.Header.Add(k, v);
  r.Body = std::move(body);
  tavro::http::ResponseRecorder w(r.Method == "HEAD");
  h.ServeHTTP(w, r);
  w.Finish();
  return {w.Code(), w.SentHeader(), w.Body};
}

}  // namespace router_test
