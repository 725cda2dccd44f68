/*
 * Lends out one process-wide projection, built on the first call.
 */
#include "requests/common/projection.h"

#include "projection/port.h"

namespace vantrel::requests {

store::ProjectionPort& projection_port() {
    static projection::Projection port;
    return port;
}

}  // namespace vantrel::requests
