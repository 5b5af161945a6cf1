/*
 * Turns pugixml documents into strings. StringWriter collects what save emits, Serialise puts its
 * own declaration first, and AppendText passes text through SafeText.
 */
#include "util/xml_writer.h"

#include "util/xml_text.h"

namespace util::xml {

namespace {

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

std::string Serialise(const pugi::xml_document& doc) {
  StringWriter w;
  w.out.reserve(4096);
  w.out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  // format_no_declaration keeps pugixml from adding a second declaration after the one written
  // above.
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::move(w.out);
}

pugi::xml_node AppendText(pugi::xml_node parent, const char* name, std::string_view text) {
  pugi::xml_node node = parent.append_child(name);
  std::string safe = SafeText(text);
  node.append_child(pugi::node_pcdata).set_value(safe.c_str());
  return node;
}

}  // namespace util::xml
