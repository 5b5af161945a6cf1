#pragma once
// Time formatting with layouts written as the reference moment Mon Jan 2 15:04:05 MST 2006
// (zone offset -0700): each element of the layout is replaced by that element of the time.
#include <string>
#include <string_view>

#include "tavro/tmpl/value.h"

namespace tavro::tmpl {

// Formats `t` shown in `zone` (UTC when null) with a reference-moment layout.
std::string format_time(TimePoint t, const date::time_zone* zone, std::string_view layout);
// Rewrites a letter format ("Y-m-d H:i") into a reference-moment layout ("2006-01-02 15:04").
std::string letter_format_to_layout(std::string_view format);

}  // namespace tavro::tmpl
