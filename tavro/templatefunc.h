#pragma once
// The function table every view template set is given: the engine's view functions (dates,
// loose comparisons, text helpers, assets, map_get, eq..ge) plus the entries that need the
// framework: "config", "urlfor" and "renderform".
#include <span>
#include <string>
#include <string_view>

#include "tavro/base/error.h"
#include "tavro/tmpl/template.h"
#include "tavro/tmpl/value.h"

namespace tavro {

// The table; empty until initTplFuncMap ran, read-only afterwards.
const tmpl::FuncMap& tavroTplFuncMap();
// Fills the table. Framework initialisation calls it once, after the settings are loaded.
void initTplFuncMap();

// "config": a key of the configuration file read as "String", "Bool", "Int", "Int64", "Float"
// or "DIY" (raw). A failed read gives the default when it has the kind's type; an empty
// "String" gives the default when it is text.
Result<tmpl::Value> TplConfig(std::string_view returnType, std::string_view key, const tmpl::Value& defaultVal);

// "urlfor": the reverse route of "Controller.Method" with alternating key/value arguments
// (printed in their default form); "" when no route fits.
std::string TplURLFor(std::string_view endpoint, std::span<const tmpl::Value> values);

// "renderform": one labelled input per scalar field of a record (or entry of a map), joined by
// "<br/>"; booleans become checkboxes. Names and values are escaped for their attributes.
// Lists, maps, records and times inside are skipped. Anything but a record or map fails.
Result<tmpl::Value> RenderForm(const tmpl::Value& obj);

}  // namespace tavro
