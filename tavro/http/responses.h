#pragma once
// Small standard answers: the plain-text error, redirects, and path helpers they need.
#include <string>
#include <string_view>

#include "tavro/http/request.h"
#include "tavro/http/response_writer.h"

namespace tavro::http {

// Plain-text error: drops Content-Length, sets "text/plain; charset=utf-8" and
// "X-Content-Type-Options: nosniff", sends code and the message followed by "\n".
void ErrorResponse(ResponseWriter& w, std::string_view message, int code);
// ErrorResponse(w, "404 page not found", 404).
void NotFound(ResponseWriter& w, Request& r);

// Redirects to url with code. A relative url is resolved against the directory of the request
// path and cleaned (a trailing "/" kept); non-ASCII bytes are percent-escaped. GET and HEAD get
// "text/html; charset=utf-8" (unless a type is set) and GET a one-line HTML link body.
void Redirect(ResponseWriter& w, Request& r, std::string_view url, int code);

// Lexical path clean-up: duplicate "/" removed, "." and ".." resolved; "" becomes ".".
std::string CleanPath(std::string_view path);
// HTML text escaping of & < > " '.
std::string HTMLEscape(std::string_view s);

}  // namespace tavro::http
