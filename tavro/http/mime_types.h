#pragma once
// The process-wide extension-to-media-type table used when a file's type comes from its name.
#include <string>
#include <string_view>

namespace tavro::http {

// The media type of an extension with its leading dot (".css"); "" when unknown. The lookup is
// exact first, then on the lower-cased extension.
std::string TypeByExtension(std::string_view ext);

// Registers (or replaces) the type of an extension. Text types without a charset get
// "; charset=utf-8" appended. Safe to call concurrently with lookups.
void AddExtensionType(std::string_view ext, std::string_view mediaType);

}  // namespace tavro::http
