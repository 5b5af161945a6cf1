#pragma once
// JSON to template Values: objects become maps, arrays lists, integers Int (or Uint when too
// large), other numbers Float. An object {"$html": "..."} (likewise $attr, $url, $js, $jsstr,
// $css, $srcset) becomes typed safe text.
#include <nlohmann/json_fwd.hpp>

#include "tavro/tmpl/value.h"

namespace tavro::tmpl {

Value from_json(const nlohmann::json& j);

}  // namespace tavro::tmpl
