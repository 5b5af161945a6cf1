/*
 * Hands the three records to the mapper in one registration call.
 */
#include "models/models.h"

namespace models {

void RegisterModels() { tavro::orm::RegisterModelWithPrefix("bb_", Catalog{}, Blog{}, BlogContent{}); }

}  // namespace models
