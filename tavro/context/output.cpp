/*
 * Builds complete responses for the owning context: each format helper sets Content-Type, turns
 * its data into text and hands it to Body, which negotiates compression, sets Content-Length,
 * sends any pending Status and writes. Encoding failures go through failed, which writes a 500
 * error response and returns the same error. Header replaces while Cookie adds, so several cookies
 * can be set. buf_ is kept across calls for compressed output.
 */
#include "tavro/context/output.h"

#include <sstream>
#include <sys/stat.h>

#include <pugixml.hpp>

#include "tavro/context/acceptencoder.h"
#include "tavro/context/context.h"
#include "tavro/context/json.h"
#include "tavro/http/file_server.h"
#include "tavro/http/mime_types.h"
#include "tavro/http/responses.h"
#include "tavro/http/values.h"
#include "tavro/tmpl/print.h"
#include "tavro/tmpl/timefmt.h"

namespace tavro::context {

void TavroOutput::Reset(Context* ctx) {
  Ctx = ctx;
  Status = 0;
}

void TavroOutput::Header(std::string_view name, std::string_view value) {
  Ctx->ResponseWriter.Header().Set(name, value);
}

Error TavroOutput::Body(std::string_view content) { return SendBody(content, nullptr); }

// A temporary, such as saveXML's result, chooses this overload; an lvalue std::string binds to the
// string_view one and goes through Write.
Error TavroOutput::Body(std::string&& content) { return SendBody(content, &content); }

Error TavroOutput::SendBody(std::string_view content, std::string* owned) {
  std::string_view encoding;
  if (EnableGzip) {
    // Encoding stays empty, and the body uncompressed, when gzip is off or ParseEncoding finds
    // nothing for the method and Accept-Encoding.
    encoding = ParseEncoding(Ctx->Request->Method, Ctx->Request->Header.Get("Accept-Encoding"));
  }
  std::string_view out = content;
  if (!encoding.empty()) {
    // Writer failures are not reported: whatever the buffer holds is sent.
    WriteResult r = WriteBody(encoding, buf_, content);
    // When WriteBody does not compress, buf_ is ignored and the original content is sent.
    if (r.compressed) {
      Header("Content-Encoding", r.encoding);
      out = buf_;
    }
  }
  // Content-Length is the size actually written, the compressed size when buf_ is used.
  Header("Content-Length", std::to_string(out.size()));
  Response& w = Ctx->ResponseWriter;
  if (Status != 0) {
    w.WriteHeader(Status);
    // The pending status is used once; a later Body call without SetStatus leaves the status to
    // the writer.
    Status = 0;
  } else {
    w.Started = true;
  }
  // Ownership moves to the writer only when the uncompressed owned content is what is sent;
  // compressed or borrowed text goes through Write.
  Error err = owned && out.data() == owned->data() ? w.WriteOwned(std::move(*owned)) : w.Write(out);
  // buf_ is emptied after sending so no earlier body lingers in it.
  if (out.data() == buf_.data()) buf_.clear();
  return err;
}

void TavroOutput::Cookie(std::string_view name, std::string_view value, std::span<const CookieArg> others) {
  std::string text;
  AppendCookie(text, name, value, others, std::chrono::system_clock::now());
  Ctx->ResponseWriter.Header().Add("Set-Cookie", text);
}

Error TavroOutput::failed(const Error& err) {
  // The 500 response is already written when the error reaches the caller.
  http::ErrorResponse(Ctx->ResponseWriter, err.message(), 500);
  return err;
}

Error TavroOutput::writeJSON(std::string& text, const Error& err) {
  if (err) return failed(err);
  return Body(text);
}

Error TavroOutput::JSON(const nlohmann::json& data, bool hasIndent, bool coding) {
  Header("Content-Type", "application/json; charset=utf-8");
  std::string text;
  Error err = EncodeJSON(text, data, hasIndent, coding);
  return writeJSON(text, err);
}

Error TavroOutput::JSON(const nlohmann::ordered_json& data, bool hasIndent, bool coding) {
  Header("Content-Type", "application/json; charset=utf-8");
  std::string text;
  Error err = EncodeJSON(text, data, hasIndent, coding);
  return writeJSON(text, err);
}

Error TavroOutput::JSON(const DataValue& data, bool hasIndent, bool coding) {
  // A value DataToJSON cannot convert still gets the JSON content type before the 500 page.
  auto j = DataToJSON(data);
  if (!j) {
    Header("Content-Type", "application/json; charset=utf-8");
    return failed(j.error());
  }
  return JSON(*j, hasIndent, coding);
}

Error TavroOutput::JSONP(const nlohmann::ordered_json& data, bool hasIndent) {
  Header("Content-Type", "application/javascript; charset=utf-8");
  std::string text;
  if (Error err = EncodeJSON(text, data, hasIndent, false)) return failed(err);
  // The callback is looked up after encoding succeeds; without one, Content-Type is already set
  // but no body is written.
  std::string callback = Ctx->Input.Query("callback");
  if (callback.empty()) return Error("\"callback\" parameter required");
  callback = JSEscapeString(callback);
  std::string body;
  body.reserve(text.size() + 2 * callback.size() + 24);
  // For callback "cb" the body reads " if(window.cb)cb(<json>);\r\n"; the 24 reserved bytes cover
  // the 17 fixed ones.
  body += " if(window.";
  body += callback;
  body += ")";
  body += callback;
  body += "(";
  body += text;
  body += ");\r\n";
  return Body(body);
}

Error TavroOutput::JSONP(const DataValue& data, bool hasIndent) {
  auto j = DataToJSON(data);
  if (!j) {
    Header("Content-Type", "application/javascript; charset=utf-8");
    return failed(j.error());
  }
  return JSONP(*j, hasIndent);
}

namespace {

std::string saveXML(const pugi::xml_node& node, bool hasIndent) {
  std::ostringstream os;
  // Empty elements are written with open and close tags, and no XML declaration is emitted.
  unsigned flags = pugi::format_no_declaration | pugi::format_no_empty_element_tags;
  flags |= hasIndent ? pugi::format_indent : pugi::format_raw;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    child.print(os, "  ", flags);
  }
  std::string text = os.str();
  // The indented form ends each top element with a line feed; the last one is not wanted.
  if (hasIndent && !text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The element name of a record type: its unqualified name.
std::string elementName(std::string type) {
  std::size_t colon = type.rfind("::");
  // Example: "app::models::User" becomes "User"; a name without "::" is kept whole.
  if (colon != std::string::npos) type.erase(0, colon + 2);
  return type;
}

Error appendXML(pugi::xml_node parent, const DataValue& v, const char* name) {
  using tmpl::Kind;
  auto scalar = [&](const char* kindName, const std::string& text) {
    // A given name, from a field or an enclosing list, overrides the kind name.
    parent.append_child(name ? name : kindName).text().set(text.c_str());
  };
  switch (v.kind()) {
    case Kind::Missing:
    case Kind::Null:
      // Missing and null values write no element, so a null field simply disappears.
      return {};
    case Kind::Bool:
      scalar("bool", v.as_bool() ? "true" : "false");
      return {};
    case Kind::Int:
      scalar("int", std::to_string(v.as_int()));
      return {};
    case Kind::Uint:
      scalar("uint", std::to_string(v.as_uint()));
      return {};
    case Kind::Float: {
      std::string text;
      tmpl::print_float(text, v.as_float());
      scalar("float64", text);
      return {};
    }
    case Kind::String:
    case Kind::Safe:
      scalar("string", std::string(v.str()));
      return {};
    case Kind::Time:
      scalar("Time", tmpl::format_time(v.time(), v.zone(), "2006-01-02T15:04:05.999999999Z07:00"));
      return {};
    case Kind::List:
      for (const DataValue& item : v.list()) {
        // Items go to the same parent under the same name, so a field "tags" holding "a","b" gives
        // <tags>a</tags><tags>b</tags>.
        if (Error e = appendXML(parent, item, name)) return e;
      }
      return {};
    case Kind::Object: {
      const tmpl::Object* obj = v.object();
      if (!obj) return {};
      std::string element = name ? std::string(name) : elementName(obj->type_name());
      pugi::xml_node node = parent.append_child(element.c_str());
      for (std::string_view field : obj->field_names()) {
        DataValue fv;
        // Fields the object cannot produce are skipped; a field value's own error stops the whole
        // conversion.
        if (!obj->field(field, fv)) continue;
        std::string fieldName(field);
        if (Error e = appendXML(node, fv, fieldName.c_str())) return e;
      }
      return {};
    }
    case Kind::Map:
    case Kind::Func:
      break;
  }
  return Error("xml: unsupported type: " + v.type_name());
}

}  // namespace

Error TavroOutput::XMLTree(const pugi::xml_node& node, bool hasIndent) {
  Header("Content-Type", "application/xml; charset=utf-8");
  return Body(saveXML(node, hasIndent));
}

Error TavroOutput::XML(const DataValue& data, bool hasIndent) {
  Header("Content-Type", "application/xml; charset=utf-8");
  pugi::xml_document doc;
  // On failure the partially built document is not sent.
  if (Error err = appendXML(doc, data, nullptr)) return failed(err);
  return Body(saveXML(doc, hasIndent));
}

void TavroOutput::Download(const std::string& file, std::string_view filename) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    std::string name(filename);
    if (name.empty()) {
      std::string_view path(file);
      while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
      std::size_t slash = path.rfind('/');
      name = slash == std::string_view::npos || path.size() == 1 ? std::string(path) : std::string(path.substr(slash + 1));
    }
    // The download headers are set only when stat finds the file; ServeFile runs either way.
    Header("Content-Disposition", "attachment; filename=" + http::QueryEscape(name));
    Header("Content-Description", "File Transfer");
    Header("Content-Type", "application/octet-stream");
    Header("Content-Transfer-Encoding", "binary");
    Header("Expires", "0");
    Header("Cache-Control", "must-revalidate");
    Header("Pragma", "public");
  }
  http::ServeFile(Ctx->ResponseWriter, *Ctx->Request, file);
}

void TavroOutput::ContentType(std::string_view ext) {
  std::string dotted;
  // Example: "css" and ".css" both look up ".css"; an unknown extension leaves Content-Type
  // untouched.
  if (ext.empty() || ext.front() != '.') {
    dotted = ".";
    dotted += ext;
    ext = dotted;
  }
  std::string type = http::TypeByExtension(ext);
  if (!type.empty()) Header("Content-Type", type);
}

std::string JSEscapeString(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '<': out += "\\u003C"; break;
      case '>': out += "\\u003E"; break;
      case '&': out += "\\u0026"; break;
      case '=': out += "\\u003D"; break;
      default:
        if (c < ' ' || c == 0x7f) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

}  // namespace tavro::context
