#pragma once
// The projection as the store's writers reach it: the store never links this library, so
// whoever opens a store hands it this implementation of the store's ports.
#include <optional>
#include <string>
#include <vector>

#include "store/bundle_port.h"
#include "store/projection_port.h"

namespace vantrel::projection {

class Projection final : public store::ProjectionPort, public store::StateHashPort {
public:
    // The rebuild as migration and revocation run it: no progress is reported.
    void rebuild_projection(store::Connection& connection, const store::Context& context) override;
    store::IngestOutcome prepare_events(store::Connection& connection, const store::Context& context,
                                        std::vector<store::SignedEvent> events, bool trusted, bool force_rebuild,
                                        const store::Progress& progress) override;
    store::IngestOutcome ingest_events(store::Connection& connection, const store::Context& context,
                                       std::vector<store::PreparedEvent> prepared, bool trusted, bool force_rebuild,
                                       const store::Progress& progress) override;
    store::IngestOutcome ingest_own_events(store::Connection& connection, const store::Context& context,
                                           std::vector<store::PreparedEvent> prepared, const store::Progress& progress,
                                           const store::ViewsWritten& written) override;
    std::optional<store::DeviceHead> device_head(store::Connection& connection, const Uuid& device) override;
    uint64_t purge_erased_records(store::Connection& connection) override;
    void bump_views_version(store::Connection& connection) override;
    std::string refresh_state_hash(store::Connection& connection, const store::Context& context) override;
};

}  // namespace vantrel::projection
