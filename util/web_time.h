#pragma once
// Time stamps in the forms feeds and sitemaps use, always in UTC.
#include <chrono>
#include <string>

namespace util::webtime {

using Seconds = std::chrono::sys_seconds;

// "2026-12-16T21:12:48Z" (RFC 3339; Atom and sitemaps).
std::string Rfc3339(Seconds t);
// "Wed, 16 Dec 2026 21:12:48 +0000" (RFC 822 with a four-digit year; RSS).
std::string Rfc822(Seconds t);

}  // namespace util::webtime
