#include "routers/router.h"

namespace routers {

void Init() {}

}  // namespace routers
