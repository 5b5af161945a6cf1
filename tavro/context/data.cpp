#include "tavro/context/data.h"

namespace tavro::context {

nlohmann::json DataToJSON(const DataValue& value) { return value; }

}  // namespace tavro::context
