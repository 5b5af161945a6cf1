#pragma once
// Serialising pugixml documents of the blog's generated XML.
#include <string>

#include <pugixml.hpp>

namespace util::xml {

// The document with an XML declaration (version 1.0, UTF-8) and no indentation.
std::string Serialise(const pugi::xml_document& doc);

// Appends <name>text</name> to `parent`, the text made safe for XML first.
pugi::xml_node AppendText(pugi::xml_node parent, const char* name, std::string_view text);

}  // namespace util::xml
