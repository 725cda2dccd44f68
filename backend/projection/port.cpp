/*
 * Hands each call on the store's ports to the free function of the same name in this namespace, so
 * the work and its errors stay in those functions. The class holds no state: everything passes
 * through the connection, the context and the batch given with the call.
 */
#include "projection/port.h"

#include <utility>

#include "projection/ingest.h"
#include "projection/rebuild.h"
#include "projection/state_hash.h"
#include "projection/sync_support.h"
#include "projection/views.h"

namespace vantrel::projection {

void Projection::rebuild_projection(store::Connection& connection, const store::Context& context) {
    // The free function returns how many erased events and records it removed; the port has no
    // place for that number, so it is dropped here.
    projection::rebuild_projection(connection, context, store::Progress{});
}

store::IngestOutcome Projection::prepare_events(store::Connection& connection, const store::Context& context,
                                                std::vector<store::SignedEvent> events, bool trusted, bool force_rebuild,
                                                const store::Progress& progress) {
    // The qualifier is needed: the bare name would find this member first and call itself without
    // end. The batch is moved on rather than copied.
    return projection::prepare_events(connection, context, std::move(events), trusted, force_rebuild, progress);
}

store::IngestOutcome Projection::ingest_events(store::Connection& connection, const store::Context& context,
                                               std::vector<store::PreparedEvent> prepared, bool trusted, bool force_rebuild,
                                               const store::Progress& progress) {
    return projection::ingest_events(connection, context, std::move(prepared), trusted, force_rebuild, progress);
}

store::IngestOutcome Projection::ingest_own_events(store::Connection& connection, const store::Context& context,
                                                   std::vector<store::PreparedEvent> prepared, const store::Progress& progress,
                                                   const store::ViewsWritten& written) {
    // Own events go in as trusted and without a forced rebuild. `written` is passed by address, so
    // it need only outlive this call; the plain ingest above passes none.
    return projection::ingest_events(connection, context, std::move(prepared), true, false, progress, &written);
}

std::optional<store::DeviceHead> Projection::device_head(store::Connection& connection, const Uuid& device) {
    return projection::device_head(connection, device);
}

uint64_t Projection::purge_erased_records(store::Connection& connection) { return projection::purge_erased_records(connection); }

void Projection::bump_views_version(store::Connection& connection) { projection::bump_views_version(connection); }

std::string Projection::refresh_state_hash(store::Connection& connection, const store::Context& context) {
    return projection::refresh_state_hash(connection, context);
}

}  // namespace vantrel::projection
