#pragma once
// Request cookies, parsed leniently as browsers send them.
#include <string>
#include <string_view>
#include <vector>

#include "tavro/http/header.h"

namespace tavro::http {

struct Cookie {
  std::string Name;
  std::string Value;
};

// Every cookie of every "Cookie" header, in order. Pairs with an invalid name or value are
// skipped; one pair of surrounding double quotes is removed. A non-empty filter keeps only
// cookies of that name.
std::vector<Cookie> ReadCookies(const Header& h, std::string_view filter = {});

}  // namespace tavro::http
