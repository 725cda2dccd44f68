#pragma once
// The one seam through which the store's writers reach the projection: the store library never
// links the projection; it is handed an implementation of ProjectionPort by whoever opens it.
//
// Everything here runs on the caller's connection inside the caller's open write transaction;
// the projection never begins, commits or rolls back. Failures are thrown as vantrel::Error and
// the caller rolls back, so a batch is stored whole or not at all.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "crypto/signed.h"
#include "base/uuid.h"
#include "store/collection.h"
#include "store/event.h"
#include "store/progress.h"
#include "store/projection_hooks.h"
#include "store/sqlite.h"
#include "store/view.h"

namespace vantrel::store {

// A signed event ready for the graph. `json` is byte for byte what goes into `events.json`
// (the envelope's canonical text) and `digest` is its SHA-256, the event's id everywhere.
struct PreparedEvent {
    SignedEvent event;
    crypto::Sha256 digest{};
    std::string json;
    // The signing key under which the signature was already found good, before the write
    // transaction; it counts only while it is the author's key in that transaction. Empty:
    // not checked yet.
    std::string checked_signing_key{};
    // The stored form of `json` (pack_text), when a writer made it ahead on another thread.
    std::optional<std::string> packed{};
    // The view row of the new contact the event creates, when a writer made it ahead on another
    // thread: its canonical text (append_created_view), that text's digest and its stored form.
    struct CreatedView {
        std::string json;
        crypto::Sha256 digest{};
        std::string stored;
    };
    std::optional<CreatedView> view{};
};

// The canonical text and digest of a signed event.
inline PreparedEvent prepare_event(SignedEvent event) {
    std::string json = crypto::write_signed_canonical(event);
    const crypto::Sha256 digest = crypto::sha256(json);
    return PreparedEvent{std::move(event), digest, std::move(json)};
}

// What one ingestion did: the events that could not be placed in causal order (not stored, in
// batch order) and how many were handed on.
struct IngestOutcome {
    std::vector<SignedEvent> deferred;
    uint64_t ordered = 0;
};

// The last node of a device's chain: a new event of that device continues at sequence + 1 with
// `digest` as its previous_event_hash.
struct DeviceHead {
    Uuid device;
    uint64_t sequence = 0;
    crypto::Sha256 digest{};
    std::optional<crypto::Sha256> previous;
};

// A contact view as the projection has just written it into `views`, for a reader of the log
// that takes a batch in from memory rather than reading its rows back.
struct WrittenView {
    QsoView view;
    std::string_view text;  // the row's stored text; valid during the call only
    int64_t rowid = 0;      // the new row's; 0 when the view replaced a row already there
    int64_t changed = 0;
};
// Called with every slice of views written, in the order they were written; the views may be
// moved from.
using ViewsWritten = std::function<void(std::vector<WrittenView>& slice)>;

class ProjectionPort : public ProjectionHooks {
public:
    // Digests the events, then ingests them as ingest_events does.
    virtual IngestOutcome prepare_events(Connection& connection, const Context& context, std::vector<SignedEvent> events,
                                         bool trusted, bool force_rebuild, const Progress& progress) = 0;
    // `trusted`: the events were signed here in this operation; the signature is not checked
    // again, the author's grant still is.
    virtual IngestOutcome ingest_events(Connection& connection, const Context& context, std::vector<PreparedEvent> prepared,
                                        bool trusted, bool force_rebuild, const Progress& progress) = 0;
    // ingest_events of events signed here (trusted), telling `written` of every view it writes;
    // a projection that cannot tell it nothing, and the reader then reads the rows back.
    virtual IngestOutcome ingest_own_events(Connection& connection, const Context& context, std::vector<PreparedEvent> prepared,
                                            const Progress& progress, const ViewsWritten& written) {
        (void)written;
        return ingest_events(connection, context, std::move(prepared), true, false, progress);
    }
    virtual std::optional<DeviceHead> device_head(Connection& connection, const Uuid& device) = 0;
    // Removes claims and match proofs of contacts erased by valid purges; the rows removed.
    virtual uint64_t purge_erased_records(Connection& connection) = 0;
    // Gives `views_version` a new value, so that every reader of the change feed starts over.
    virtual void bump_views_version(Connection& connection) = 0;
};

}  // namespace vantrel::store
