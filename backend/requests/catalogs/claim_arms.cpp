#include "requests/catalogs/claim_arms.h"

#include <algorithm>
#include <filesystem>

#include "claim/keeping.h"
#include "claim/links.h"
#include "claim/matching.h"
#include "claim/proofs.h"
#include "requests/dispatch.h"
#include "requests/request_fields.h"
#include "requests/logbook/snapshot.h"
#include "requests/log/index/log_index.h"
#include "qsl_file/qsl_file.h"
#include "json/error.h"
#include "json/language.h"
#include "logbooks/store_access.h"
#include "model/text.h"
#include "store/device_keys.h"
#include "store/schema.h"
#include "store/settings.h"

namespace vantrel::requests {
namespace {

using json::Presence;
using json::Value;

struct IssueClaimFields {
    Uuid qso;
    std::optional<std::string> grid;
};
struct ClaimIdField {
    Uuid claim;
};
struct LinkPeerFields {
    std::string identity, label;
};
struct EnvelopeField {
    std::string envelope;
};
struct ConfirmMatchFields {
    Uuid claim;
    std::string peer_claim;
    claim::Divergence accepted;  // nothing accepted unless given
};

struct QslExportFields {
    std::vector<Uuid> ids;
    std::string path;
};
struct QslIdsField {
    std::vector<Uuid> ids;
};
struct QslTextField {
    std::string text;
};
struct QslAcceptFields {
    std::string text;
    std::vector<qsl_file::QslSelection> selected;
    bool recognize = false;
};

std::vector<qsl_file::QslSelection> decode_selections(const json::Decoder& d, const Value& v) {
    std::vector<qsl_file::QslSelection> out;
    for (const Value& item : d.sequence(v)) out.push_back(json::read_record(d, item, qsl_file::qsl_selection_record()));
    return out;
}

claim::Divergence decode_divergence(const json::Decoder& d, const Value& v) {
    return json::read_record(d, v, claim::divergence_record());
}

constexpr Presence kAbsent = Presence::Absent;

// Each kind's fields, read once while the request is decoded and again by its arm.
const json::Record<IssueClaimFields>& issue_claim_fields() {
    static const json::Record<IssueClaimFields> rec{
        "variant Request::IssueClaim",
        {json::field("qso", &IssueClaimFields::qso, decode_uuid_field),
         json::field("grid", &IssueClaimFields::grid, decode_optional_string_field, kAbsent, kAbsent)}};
    return rec;
}
const json::Record<ClaimIdField>& export_claim_fields() {
    static const json::Record<ClaimIdField> rec{"variant Request::ExportClaim",
                                                {json::field("claim", &ClaimIdField::claim, decode_uuid_field)}};
    return rec;
}
const json::Record<LinkPeerFields>& link_peer_fields() {
    static const json::Record<LinkPeerFields> rec{
        "variant Request::LinkPeer",
        {json::field("identity", &LinkPeerFields::identity, decode_string_field),
         json::field("label", &LinkPeerFields::label, decode_string_field)}};
    return rec;
}
const json::Record<EnvelopeField>& import_claim_fields() {
    static const json::Record<EnvelopeField> rec{
        "variant Request::ImportClaim", {json::field("envelope", &EnvelopeField::envelope, decode_string_field)}};
    return rec;
}
const json::Record<ConfirmMatchFields>& confirm_match_fields() {
    static const json::Record<ConfirmMatchFields> rec{
        "variant Request::ConfirmMatch",
        {json::field("claim", &ConfirmMatchFields::claim, decode_uuid_field),
         json::field("peer_claim", &ConfirmMatchFields::peer_claim, decode_string_field),
         json::field("accepted", &ConfirmMatchFields::accepted, decode_divergence, kAbsent, kAbsent)}};
    return rec;
}
const json::Record<QslExportFields>& export_qsl_fields() {
    static const json::Record<QslExportFields> rec{
        "variant Request::ExportQsl",
        {json::field("ids", &QslExportFields::ids, decode_uuid_list_field),
         json::field("path", &QslExportFields::path, decode_path_field)}};
    return rec;
}
const json::Record<QslIdsField>& qsl_file_name_fields() {
    static const json::Record<QslIdsField> rec{"variant Request::QslFileName",
                                               {json::field("ids", &QslIdsField::ids, decode_uuid_list_field)}};
    return rec;
}
const json::Record<QslExportFields>& export_qsl_folder_fields() {
    static const json::Record<QslExportFields> rec{
        "variant Request::ExportQslFolder",
        {json::field("ids", &QslExportFields::ids, decode_uuid_list_field),
         json::field("directory", &QslExportFields::path, decode_path_field)}};
    return rec;
}
const json::Record<QslTextField>& preview_qsl_fields() {
    static const json::Record<QslTextField> rec{"variant Request::PreviewQsl",
                                                {json::field("text", &QslTextField::text, decode_string_field)}};
    return rec;
}
const json::Record<QslAcceptFields>& accept_qsl_fields() {
    static const json::Record<QslAcceptFields> rec{
        "variant Request::AcceptQsl",
        {json::field("text", &QslAcceptFields::text, decode_string_field),
         json::field("selected", &QslAcceptFields::selected, decode_selections),
         json::field("recognize", &QslAcceptFields::recognize, decode_bool_field)}};
    return rec;
}

}  // namespace

bool check_claim_payload(RequestKind kind, const Value& content) {
    switch (kind) {
        case RequestKind::IssueClaim: decode_payload(content, issue_claim_fields()); return true;
        case RequestKind::ExportClaim: decode_payload(content, export_claim_fields()); return true;
        case RequestKind::LinkPeer: decode_payload(content, link_peer_fields()); return true;
        case RequestKind::ImportClaim: decode_payload(content, import_claim_fields()); return true;
        case RequestKind::ConfirmMatch: decode_payload(content, confirm_match_fields()); return true;
        case RequestKind::ExportQsl: decode_payload(content, export_qsl_fields()); return true;
        case RequestKind::QslFileName: decode_payload(content, qsl_file_name_fields()); return true;
        case RequestKind::ExportQslFolder: decode_payload(content, export_qsl_folder_fields()); return true;
        case RequestKind::PreviewQsl: decode_payload(content, preview_qsl_fields()); return true;
        case RequestKind::AcceptQsl: decode_payload(content, accept_qsl_fields()); return true;
        default: return false;
    }
}

void refuse_listener_logbook(store::Store& store) {
    if (store::is_listener_log(store))
        throw Error(bilingual(
            "W dzienniku nasłuchowca tego nie ma: LoTW, Logbook QRZ i plik QSL potwierdzają tylko łączności "
            "dwustronne. Nasłuch potwierdza karta QSL albo eQSL.",
            "Not in a listener's logbook: LoTW, the QRZ Logbook and a QSL file confirm two-way contacts only. A "
            "listening report is confirmed by a QSL card or eQSL."));
}

Value issue_claim_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = decode_payload(content.value, issue_claim_fields());
    {
        store::Store store = open_logbook_store(state);
        refuse_listener_logbook(store);
        std::optional<std::string> grid;
        if (f.grid) {
            const std::string_view trimmed = model::trim_unicode_whitespace(*f.grid);
            if (!trimmed.empty()) grid = std::string(trimmed);
        }
        claim::issue_claim(store, f.qso, grid);
    }
    return build_snapshot(state);
}

Value export_claim_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = decode_payload(content.value, export_claim_fields());
    store::Store store = open_logbook_store(state);
    return Value::string(claim::export_claim(store.connection(), f.claim));
}

Value link_peer_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = decode_payload(content.value, link_peer_fields());
    {
        store::Store store = open_logbook_store(state);
        claim::link_peer_identity(store, f.identity, model::trim_unicode_whitespace(f.label));
    }
    return build_snapshot(state);
}

Value import_claim_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = decode_payload(content.value, import_claim_fields());
    claim::ClaimEnvelope envelope;
    try {
        envelope = claim::parse_claim_envelope(model::trim_unicode_whitespace(f.envelope));
    } catch (const Error& e) {
        throw Error(bilingual("to nie wygląda na deklarację Vantrel; wklej całą treść otrzymaną od korespondenta",
                              "this does not look like a Vantrel claim; paste the whole text you received from the "
                              "other station"),
                    e);
    }
    {
        store::Store store = open_logbook_store(state);
        claim::import_peer_claim(store.connection(), envelope);
    }
    return build_snapshot(state);
}

Value confirm_match_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = decode_payload(content.value, confirm_match_fields());
    {
        store::Store store = open_logbook_store(state);
        claim::record_match_proof(store, f.claim, model::trim_unicode_whitespace(f.peer_claim), f.accepted.suffix,
                                  f.accepted.frequency);
    }
    return build_snapshot(state);
}

Value peers_arm(logbooks::DesktopState& state) {
    Value out = Value::object();
    auto empty_view = [] {
        Value v = Value::object();
        v.add("identity", Value::null());
        for (const char* key : {"claimable", "links", "claims", "peer_claims", "outcomes", "proofs"})
            v.add(key, Value::array());
        return v;
    };
    std::error_code ec;
    if (!std::filesystem::exists(state.folder / store::kDatabaseFile, ec)) return empty_view();
    store::Store store = open_logbook_store(state);
    store::Connection& c = store.connection();
    if (!logbooks::is_set_up(c)) return empty_view();
    const store::Context context = store::require_context(c);

    out.add("identity", Value::string(context.authority));
    Value links = Value::array();
    for (const store::PeerLink& l : claim::list_peer_links(c)) links.push(store::to_value(l));
    out.add("links", std::move(links));

    const std::vector<claim::LocalClaim> locals = claim::list_local_claims(c);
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

Value export_qsl_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = decode_payload(content.value, export_qsl_fields());
    // The name is checked before the store is opened.
    qsl_file::check_qsl_extension(f.path);
    std::string text;
    {
        store::Store store = open_logbook_store(state);
        text = qsl_file::export_qsl(store, f.ids);
    }
    qsl_file::write_new_file(f.path, text,
                             bilingual("Nie można zapisać pliku. Wybierz nową nazwę i katalog z prawem zapisu.",
                                       "Cannot save the file. Choose a new name and a folder you can write to."));
    return Value::string(f.path);
}

Value qsl_file_name_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = decode_payload(content.value, qsl_file_name_fields());
    store::Store store = open_logbook_store(state);
    return Value::string(qsl_file::qsl_file_name(store, f.ids));
}

Value export_qsl_folder_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = decode_payload(content.value, export_qsl_folder_fields());
    store::Store store = open_logbook_store(state);
    Value files = Value::array();
    for (const std::string& path : qsl_file::export_qsl_folder(store, f.ids, f.path)) files.push(Value::string(path));
    Value out = Value::object();
    out.add("files", std::move(files));
    return out;
}

Value preview_qsl_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = decode_payload(content.value, preview_qsl_fields());
    store::Store store = open_logbook_store(state);
    return qsl_file::to_value(qsl_file::preview_qsl(store, f.text));
}

Value accept_qsl_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = decode_payload(content.value, accept_qsl_fields());
    store::Store store = open_logbook_store(state);
    Value out = Value::array();
    for (const Uuid& id : qsl_file::accept_qsl(store, f.text, f.selected, f.recognize)) out.push(Value::string(id.str()));
    return out;
}

}  // namespace vantrel::requests
