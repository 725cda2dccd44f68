#pragma once
// The projection every writer of this process hands to the store.
#include "store/projection_port.h"

namespace vantrel::requests {

store::ProjectionPort& projection_port();

}  // namespace vantrel::requests
