/*
 * Turns requests about claims, peers and confirmation files into calls of the claim and qsl_file
 * modules, and their results into JSON. The handlers open the store themselves; input that can be
 * refused without it, such as a pasted envelope or the name of an export file, is checked first.
 * peers_arm is the large one: it gathers links, claims, match outcomes, proofs and the contacts
 * that can still be claimed into a single answer.
 */
#include "requests/catalogs/catalog_arms.h"

#include <algorithm>
#include <filesystem>

#include "claim/keeping.h"
#include "claim/links.h"
#include "claim/matching.h"
#include "claim/proofs.h"
#include "requests/common/listener_logbook.h"
#include "requests/request_fields.h"
#include "log_index/log_index.h"
#include "qsl_file/qsl_file.h"
#include "base/error.h"
#include "base/language.h"
#include "logbooks/store_access.h"
#include "model/text.h"
#include "store/device_keys.h"
#include "store/schema.h"
#include "store/settings.h"

namespace vantrel::requests {

using log_index::LogIndex;
using log_index::with_log_index;
namespace {

using json::Presence;
using json::Value;

}  // namespace

void issue_claim_arm(logbooks::DesktopState& state, const IssueClaimRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    // Comes before issue_claim, so that a refusal leaves nothing issued.
    refuse_listener_logbook(store);
    // A grid that is missing, empty or only whitespace becomes no grid at all; " JO90 " is passed
    // on as "JO90".
    std::optional<std::string> grid;
    if (request.grid) {
        const std::string_view trimmed = model::trim_unicode_whitespace(*request.grid);
        if (!trimmed.empty()) grid = std::string(trimmed);
    }
    claim::issue_claim(store, request.qso, grid);
}

Value export_claim_arm(logbooks::DesktopState& state, const ExportClaimRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    return Value::string(claim::export_claim(store.connection(), request.claim));
}

void link_peer_arm(logbooks::DesktopState& state, const LinkPeerRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    claim::link_peer_identity(store, request.identity, model::trim_unicode_whitespace(request.label));
}

void import_claim_arm(logbooks::DesktopState& state, const ImportClaimRequest& request) {
    claim::ClaimEnvelope envelope;
    // Parsed before the store is opened. The parser's own error is kept as the cause behind a
    // message that tells the user what to paste.
    try {
        envelope = claim::parse_claim_envelope(model::trim_unicode_whitespace(request.envelope));
    } catch (const Error& e) {
        throw Error(bilingual("to nie wygląda na deklarację Vantrel; wklej całą treść otrzymaną od korespondenta",
                              "this does not look like a Vantrel claim; paste the whole text you received from the "
                              "other station"),
                    e);
    }
    store::Store store = logbooks::open_logbook_store(state);
    claim::import_peer_claim(store.connection(), envelope);
}

void confirm_match_arm(logbooks::DesktopState& state, const ConfirmMatchRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    // The suffix and frequency flags carry the divergences the user accepted for this pair;
    // accept_qsl passes false for both.
    claim::record_match_proof(store, request.claim, model::trim_unicode_whitespace(request.peer_claim), request.accepted.suffix,
                              request.accepted.frequency);
}

Value peers_arm(logbooks::DesktopState& state) {
    Value out = Value::object();
    // Has the same keys as the full answer, with a null identity and empty arrays, so the reader
    // needs no special case for a logbook not yet set up.
    auto empty_view = [] {
        Value v = Value::object();
        v.add("identity", Value::null());
        for (const char* key : {"claimable", "links", "claims", "peer_claims", "outcomes", "proofs"}) v.add(key, Value::array());
        return v;
    };
    std::error_code ec;
    // Tested before opening, so this view can be answered without a database. An error from the
    // file system counts as not existing, because the error_code overload returns false then.
    if (!std::filesystem::exists(state.folder / store::kDatabaseFile, ec)) return empty_view();
    store::Store store = logbooks::open_logbook_store(state);
    store::Connection& c = store.connection();
    if (!logbooks::is_set_up(c)) return empty_view();
    const store::Context context = store::require_context(c);

    out.add("identity", Value::string(context.authority));
    Value links = Value::array();
    for (const store::PeerLink& l : claim::list_peer_links(c)) links.push(store::to_value(l));
    out.add("links", std::move(links));

    const std::vector<claim::LocalClaim> locals = claim::list_local_claims(c);
    // Filled along with the claims list and used at the end to tell the index which contacts
    // already have a claim.
    std::set<Uuid> claimed;
    Value claims = Value::array();
    for (const claim::LocalClaim& l : locals) {
        claimed.insert(l.qso_id);
        Value v = Value::object();
        v.add("digest", Value::string(claim::claim_digest(l.envelope)));
        v.add("qso_id", Value::string(l.qso_id.str()));
        v.add("claim", claim::to_value(l.envelope.claim.body));
        claims.push(std::move(v));
    }
    out.add("claims", std::move(claims));

    // Read once as a set. A peer's claim from an identity that is not linked is still listed, with
    // linked false.
    const claim::IdentitySet linked = claim::linked_peer_identities(c);
    Value peer_claims = Value::array();
    for (const claim::ClaimEnvelope& e : claim::load_peer_claims(c)) {
        Value v = Value::object();
        v.add("digest", Value::string(claim::claim_digest(e)));
        v.add("linked", Value::from_bool(linked.count(e.claim.body.issuer_identity) > 0));
        v.add("claim", claim::to_value(e.claim.body));
        peer_claims.push(std::move(v));
    }
    out.add("peer_claims", std::move(peer_claims));

    Value outcomes = Value::array();
    for (const claim::MatchOutcome& o : claim::match_peer_claims(c)) outcomes.push(claim::to_value(o));
    out.add("outcomes", std::move(outcomes));
    Value proofs = Value::array();
    for (const claim::ProofView& p : claim::valid_match_proofs(store)) proofs.push(claim::to_value(p));
    out.add("proofs", std::move(proofs));

    // Newest first, equal starts by id; the first 200, read from the log index's time order.
    std::vector<claim::ClaimableContact> claimable;
    const std::vector<store::QsoView> newest =
        with_log_index(state, store, [&](const LogIndex& index, store::Connection& connection) {
            // The predicate marks contacts that already have a local claim. The limit of 200
            // applies inside the index, so the identity test below can shorten the list further
            // but never refills it.
            return index.views_of(connection, index.newest_live(200, [&](const Uuid& id) { return claimed.count(id) > 0; }));
        });
    for (const store::QsoView& view : newest)
        if (auto c = claim::live_qso_identity(view)) claimable.push_back(std::move(*c));
    Value list = Value::array();
    for (const claim::ClaimableContact& x : claimable) {
        Value v = Value::object();
        v.add("qso_id", Value::string(x.qso_id.str()));
        v.add("call", Value::string(x.call));
        v.add("start_utc", Value::string(x.start_utc));
        v.add("band", Value::string(x.band));
        list.push(std::move(v));
    }
    out.add("claimable", std::move(list));
    return out;
}

Value export_qsl_arm(logbooks::DesktopState& state, const QslExportRequest& request) {
    // The name is checked before the store is opened.
    qsl_file::check_qsl_extension(request.path);
    // The inner scope ends the store's life before the file is written. The claims that export_qsl
    // had to issue are committed by then, so a failed write does not take them back.
    std::string text;
    {
        store::Store store = logbooks::open_logbook_store(state);
        text = qsl_file::export_qsl(store, request.ids);
    }
    qsl_file::write_new_file(request.path, text,
                             bilingual("Nie można zapisać pliku. Wybierz nową nazwę i katalog z prawem zapisu.",
                                       "Cannot save the file. Choose a new name and a folder you can write to."));
    return Value::string(request.path);
}

Value qsl_file_name_arm(logbooks::DesktopState& state, const QslFileNameRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    return Value::string(qsl_file::qsl_file_name(store, request.ids));
}

// Here request.path is a directory, so the extension check does not apply, and the store stays
// open while the files are written.
Value export_qsl_folder_arm(logbooks::DesktopState& state, const QslExportRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    Value files = Value::array();
    for (const std::string& path : qsl_file::export_qsl_folder(store, request.ids, request.path)) files.push(Value::string(path));
    Value out = Value::object();
    out.add("files", std::move(files));
    return out;
}

// Nothing is carried over to the accept request, which has to send the full text again.
Value preview_qsl_arm(logbooks::DesktopState& state, const PreviewQslRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    return qsl_file::to_value(qsl_file::preview_qsl(store, request.text));
}

Value accept_qsl_arm(logbooks::DesktopState& state, const AcceptQslRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    Value out = Value::array();
    // The answer lists the contacts in the order they were selected.
    for (const Uuid& id : qsl_file::accept_qsl(store, request.text, request.selected, request.recognize))
        out.push(Value::string(id.str()));
    return out;
}

}  // namespace vantrel::requests
