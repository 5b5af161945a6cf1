#pragma once
// The writing half of a request context: headers, cookies, the pending status, and complete
// bodies (plain, JSON, JSONP, XML, file downloads), compressed when negotiated.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tavro/base/error.h"
#include "tavro/context/cookie.h"
#include "tavro/context/data.h"

namespace pugi {
class xml_node;
}

namespace tavro::context {

class Context;

class TavroOutput {
 public:
  // The owning context.
  Context* Ctx = nullptr;
  // The status to send with the next body; 0 leaves it to the server (200).
  int Status = 0;
  // Set by the dispatch per request from the gzip setting: Body then negotiates compression.
  bool EnableGzip = false;

  // Binds to the owning context for a new request; the pending status becomes 0.
  void Reset(Context* ctx);

  // Sets (replaces) a response header.
  void Header(std::string_view name, std::string_view value);
  // Writes a complete body: compressed when negotiated and long enough, Content-Length set, the
  // pending status sent (then reset to 0).
  Error Body(std::string_view content);
  // The same, handing content over (the writer may keep it instead of copying it).
  Error Body(std::string&& content);
  Error Body(const char* content) { return Body(std::string_view(content)); }
  // Adds one Set-Cookie header; `others` are max age, path, domain, secure, HTTP-only.
  void Cookie(std::string_view name, std::string_view value, std::span<const CookieArg> others);
  void Cookie(std::string_view name, std::string_view value, std::initializer_list<CookieArg> others = {}) {
    Cookie(name, value, std::span<const CookieArg>(others.begin(), others.size()));
  }

  // JSON with HTML-safe escaping and sorted keys (ordered_json keeps its order); two-blank
  // indentation when hasIndent; every non-ASCII character as \u escapes when coding. A value
  // JSON cannot carry answers 500 with the error text and returns it.
  Error JSON(const nlohmann::json& data, bool hasIndent, bool coding);
  Error JSON(const nlohmann::ordered_json& data, bool hasIndent, bool coding);
  // A data value as JSON (maps sorted, records in field order); a function answers 500.
  Error JSON(const DataValue& data, bool hasIndent, bool coding);
  // JSON wrapped in a call of Query("callback"); fails with "\"callback\" parameter required"
  // (writing nothing) when there is none.
  Error JSONP(const nlohmann::ordered_json& data, bool hasIndent);
  Error JSONP(const DataValue& data, bool hasIndent);
  // The children of `node` as XML without a declaration, two blanks per level when hasIndent.
  Error XMLTree(const pugi::xml_node& node, bool hasIndent);
  // A data value as XML: a record (object) as an element named by its type holding one element
  // per field, a scalar as an element named by its kind ("<string>a</string>", "<int>1</int>"),
  // a list as its elements in order. Maps and functions have no XML form: 500 and an error.
  Error XML(const DataValue& data, bool hasIndent);
  // Serves a file as an attachment named `filename`, or by the last element of its path.
  void Download(const std::string& file, std::string_view filename = {});
  // Sets Content-Type from an extension ("css" or ".css") when the media-type table knows it.
  void ContentType(std::string_view ext);
  void SetStatus(int status) { Status = status; }

  bool IsCachable() const { return (Status >= 200 && Status < 300) || Status == 304; }
  bool IsEmpty() const { return Status == 201 || Status == 204 || Status == 304; }
  bool IsOk() const { return Status == 200; }
  bool IsSuccessful() const { return Status >= 200 && Status < 300; }
  bool IsRedirect() const { return Status == 301 || Status == 302 || Status == 303 || Status == 307; }
  bool IsForbidden() const { return Status == 403; }
  bool IsNotFound() const { return Status == 404; }
  bool IsClientError() const { return Status >= 400 && Status < 500; }
  bool IsServerError() const { return Status >= 500 && Status < 600; }

 private:
  Error writeJSON(std::string& text, const Error& err);
  Error failed(const Error& err);
  // Body's work; `owned`, when given, holds content and may be handed to the writer.
  Error SendBody(std::string_view content, std::string* owned);

  std::string buf_;  // reused compression buffer
};

// Escapes text for a JavaScript string literal: \ ' " < > & = and control characters.
std::string JSEscapeString(std::string_view s);

}  // namespace tavro::context
