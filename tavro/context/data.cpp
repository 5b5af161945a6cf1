#include "tavro/context/data.h"

namespace tavro::context {

nlohmann::json DataToJSON(const DataValue& value) { return value; }

DataValue HTMLValue(std::string html) { return DataValue(std::move(html)); }

}  // namespace tavro::context
