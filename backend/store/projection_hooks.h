#pragma once
// What the store needs of the projection while it migrates a database: a rebuild of the event
// graph, the contact views and the state buckets from the stored log. The projection library
// implements it; the store only calls it.
#include "store/collection.h"
#include "store/sqlite.h"

namespace vantrel::store {

class ProjectionHooks {
public:
    virtual ~ProjectionHooks() = default;
    // Runs inside the caller's open write transaction and rewrites `nodes`, `views` and
    // `state_buckets` from the stored records under `context`. Throws on any failure; the caller
    // rolls back.
    virtual void rebuild_projection(Connection& connection, const Context& context) = 0;
};

}  // namespace vantrel::store
