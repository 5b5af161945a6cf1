#pragma once
// The framework's extension-to-media-type table, registered with the HTTP layer at start.
#include <span>
#include <string_view>

namespace tavro {

// One row: a file extension with its leading dot and the media type registered for it.
struct MimeMap {
  std::string_view ext;
  std::string_view type;
};

// The 538 rows, in their registration order.
std::span<const MimeMap> mimemaps();

// Media type of an extension given with its leading dot (".css"); looked up as given, then
// lower-cased. Empty when the table has no row for it.
std::string_view MimeTypeByExtension(std::string_view ext);

}  // namespace tavro
