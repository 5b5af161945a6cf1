// Template texts parsed in both modes with the view functions and executed with data made
// from the rest of the input.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "fuzz/entries.h"
#include "tavro/templatefunc.h"
#include "tavro/tmpl/json_value.h"
#include "tavro/tmpl/template.h"

namespace tavro::fuzz {
namespace {

using tmpl::Value;

// Data of every kind the views hand to templates, filled from the bytes.
Value MakeData(std::string_view bytes) {
  // Numbers come from the length: for 10 bytes Num is 7, Ratio 10/7 - 1, about 0.43, Flag true and
  // When 863990 seconds.
  Value data;
  data.set("Title", Value(std::string(bytes)));
  data.set("Html", Value::html(std::string(bytes)));
  data.set("Attr", Value::safe(tmpl::SafeKind::HTMLAttr, std::string(bytes)));
  data.set("Url", Value::safe(tmpl::SafeKind::URL, std::string(bytes)));
  data.set("Js", Value::safe(tmpl::SafeKind::JS, std::string(bytes)));
  data.set("Num", Value(int64_t(bytes.size()) - 3));
  // Largest uint64 minus the length, so values near the top of the range reach the templates.
  data.set("Big", Value(uint64_t(-1) - bytes.size()));
  data.set("Ratio", Value(double(bytes.size()) / 7.0 - 1.0));
  data.set("Flag", Value(bytes.size() % 2 == 0));
  data.set("Null", Value(nullptr));
  data.set("When", Value(tmpl::TimePoint(std::chrono::seconds(int64_t(bytes.size()) * 86'399))));
  Value items;
  size_t start = 0;
  // Splits on commas keeping empty pieces: "a,,b" gives "a", "", "b", and empty bytes give one
  // empty item.
  while (start <= bytes.size()) {
    size_t comma = bytes.find(',', start);
    items.push_back(Value(std::string(bytes.substr(start, comma == std::string_view::npos ? comma : comma - start))));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  data.set("Items", items);
  Value nested;
  nested.set("List", items);
  nested.set("Title", Value(std::string(bytes)));
  data.set("Nested", nested);
  // Parsed without exceptions; when the bytes are not JSON, J is simply absent.
  auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (!json.is_discarded()) data.set("J", tmpl::from_json(json));
  return data;
}

const tmpl::FuncMap& Funcs() {
  // initTplFuncMap runs once per process, before the map is first handed out.
  static const bool ready = [] {
    initTplFuncMap();
    return true;
  }();
  (void)ready;
  return tavroTplFuncMap();
}

void ParseAndRun(tmpl::Mode mode, std::string_view text, const Value& data) {
  tmpl::Options opts;
  opts.mode = mode;
  opts.max_depth = 50;
  tmpl::Set set(opts);
  set.funcs(Funcs());
  // A true result is a parse error and ends this mode's run.
  if (set.parse("page", text)) return;
  // Every name the set holds is executed, each into its own output.
  for (const auto& name : set.names()) {
    std::string out;
    (void)set.execute(out, name, data);
  }
}

}  // namespace

void Template(std::string_view data) {
  size_t nul = data.find('\0');
  std::string_view text = data.substr(0, nul);
  // With no NUL the whole input is template text and the data is built from empty bytes.
  std::string_view rest = nul == std::string_view::npos ? std::string_view() : data.substr(nul + 1);
  // Longer text is skipped before any data is built.
  if (text.size() > 4096) return;
  Value value = MakeData(rest);
  ParseAndRun(tmpl::Mode::HTML, text, value);
  ParseAndRun(tmpl::Mode::Text, text, value);
}

}  // namespace tavro::fuzz
