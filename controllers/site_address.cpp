/*
 * A configured blog_url wins; the request's scheme and host are used only without it.
 */
#include "controllers/site_address.h"

#include "g/g.h"
#include "util/site_url.h"

namespace controllers {

std::string SiteBase(const tavro::context::Context& ctx) {
  if (!g::BlogUrl.empty()) return util::site::Base(g::BlogUrl, {}, {});
  return util::site::Base({}, ctx.Input.Scheme(), ctx.Request->Host);
}

}  // namespace controllers
