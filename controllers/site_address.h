#pragma once
// The blog's absolute address for the current request (blog_url, else the request's own).
#include <string>

#include "tavro/context/context.h"

namespace controllers {

// No trailing slash; see util::site::Base for how untrusted request values are treated.
std::string SiteBase(const tavro::context::Context& ctx);

}  // namespace controllers
