#pragma once
// Headers the blog puts on its answers: no framing by other sites (administrator pages never,
// public ones unless allow_embedding), a referrer policy, and the rules that keep files under
// static/uploads/ from acting as pages of the blog.
#include <string>
#include <string_view>

#include "tavro/context/context.h"

namespace controllers {

// Sets the headers for the request; registered as a filter ahead of the static-file step, so
// static files, redirects and error pages carry them too.
void ResponseHeaders(tavro::context::Context& ctx);

// X-Frame-Options DENY and frame-ancestors 'none' in the Content-Security-Policy already set.
void DenyFraming(tavro::context::Context& ctx);

// Whether a cleaned request path belongs to the administrator's side (/me, /login, /logout,
// /api/...), which is never framed whatever allow_embedding says. Compared in lower case.
bool IsAdminPath(std::string_view cleanPath);

// `policy` with `directive` ("name value...") in place of any directive of the same name, or
// appended after the others: policies set by different rules combine instead of replacing.
std::string WithCspDirective(std::string_view policy, std::string_view directive);

// Whether a file of this name is served under an image type a browser only ever shows as a
// picture (PNG, JPEG, GIF, WebP, AVIF); anything else could be a document.
bool IsPlainImageName(std::string_view fileName);

}  // namespace controllers
