#pragma once
// The object-relational mapper: everything a program needs in one include.
#include "tavro/orm/condition.h"
#include "tavro/orm/db_alias.h"
#include "tavro/orm/log.h"
#include "tavro/orm/ormer.h"
#include "tavro/orm/registry.h"
#include "tavro/orm/replicas.h"
#include "tavro/orm/types.h"
