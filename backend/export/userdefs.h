#pragma once
// The ADIF user-defined field declarations a logbook keeps from its imports (meta
// "adif_userdefs_v1"), which every ADIF it writes declares for the fields its records carry.
#include <vector>

#include "adif/userdef.h"
#include "store/sqlite.h"

namespace vantrel::exporting {

// None when nothing was imported with declarations. Fails only as the store's read does.
std::vector<adif::UserDefinedField> stored_userdefs(store::Connection& connection);

}  // namespace vantrel::exporting
