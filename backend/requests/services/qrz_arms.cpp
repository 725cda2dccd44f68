/*
 * Compares the logbook with QRZ, sends and imports contacts, trashes spares, and keeps the QRZ and
 * eQSL accounts. The comparison and the import are two requests joined by state: qrz_compare_arm
 * leaves the records it found in state.qrz_comparison, and qrz_import_missing_arm takes from them,
 * so a comparison must come first. Changes to contacts go through the projection functions, with
 * progress reported along the way. Arms that upload refuse a listener's logbook before they make a
 * QRZ transport.
 */
#include "requests/services/service_arms.h"

#include "crypto/identity.h"
#include "requests/common/listener_logbook.h"
#include "requests/common/projection.h"
#include "requests/common/progress.h"
#include "requests/request_fields.h"
#include "eqsl/accounts.h"
#include "logbooks/data_folder.h"
#include "logbooks/store_access.h"
#include "qrz/accounts.h"
#include "projection/local_changes.h"
#include "base/language.h"
#include "qrz/compare.h"
#include "qrz/confirm.h"
#include "qrz/presence.h"
#include "cty/country_fields.h"
#include "log_index/row_filter.h"
#include <mutex>
#include <set>
#include "store/presets.h"
#include "qrz/spares.h"

namespace vantrel::requests {

using log_index::kActivityIdField;
using log_index::kActivityNameField;
namespace {

using json::Presence;
using json::Value;

// Without a logbook there are no accounts to list.
bool has_logbook(logbooks::DesktopState& state) { return logbooks::regular_file_exists(state.folder / logbooks::kStoreFile); }

// Keeps the order of the rows; no rows give an empty array, not null.
Value rows_value(const std::vector<qrz::QrzConfirmRow>& rows) {
    Value out = Value::array();
    for (const qrz::QrzConfirmRow& row : rows) out.push(qrz::to_value(row));
    return out;
}

// Uploads are two-way confirmations, which a listener's logbook has none of.
void refuse_listener(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    refuse_listener_logbook(store);
}

}  // namespace

Value qrz_confirm_arm(logbooks::DesktopState& state, const QrzConfirmRequest& request) {
    // Only an upload is refused for a listener; a plain look into QRZ goes on. The helper opens
    // its own store and closes it on return, before this arm opens one.
    if (request.upload) refuse_listener(state);
    store::Store store = logbooks::open_logbook_store(state);
    web::HttpsQrzTransport transport;
    return rows_value(qrz::confirm_with_qrz(store, transport, request.ids, request.upload));
}

Value qrz_send_missing_arm(logbooks::DesktopState& state, const QrzSendMissingRequest& request) {
    // Sending is the whole purpose here, so the check does not depend on a flag as it does in
    // qrz_confirm_arm.
    refuse_listener(state);
    store::Store store = logbooks::open_logbook_store(state);
    web::HttpsQrzTransport transport;
    return rows_value(qrz::send_missing_to_qrz(store, transport, request.ids));
}

// The QRZ records the last comparison of this logbook left for import. The mutex is held for a
// whole import, so two imports at once cannot both add the same records.
struct KeptComparison {
    std::mutex lock;
    std::vector<model::Qso> missing;
    std::vector<qrz::CloseRecord> close;
};

// Only the report goes back to the caller; the records themselves stay in `state` for the import.
// If the comparison throws, the result of the one before it is still there.
Value qrz_compare_arm(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    web::HttpsQrzTransport transport;
    qrz::QrzComparisonResult result = qrz::compare_with_qrz(store, transport);
    // A new object is filled first and then put in place, so an import never sees half a result.
    // An import already running holds the old object through its shared_ptr and finishes with
    // that.
    auto kept = std::make_shared<KeptComparison>();
    kept->missing = std::move(result.missing);
    kept->close = std::move(result.close);
    state.qrz_comparison.set(std::move(kept));
    // The report is a member of a local, which a plain return would copy, so it is moved out
    // explicitly.
    return std::move(result.report);
}

// Takes either the missing records or the close ones, never both: an empty close_kinds means the
// missing. A second import without a new comparison finds what the first one left.
Value qrz_import_missing_arm(logbooks::DesktopState& state, const QrzImportMissingRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    const std::shared_ptr<KeptComparison> kept = state.qrz_comparison.get<KeptComparison>();
    if (!kept) throw Error(bilingual("Najpierw porównaj dziennik z QRZ.", "Compare the log with QRZ first."));
    std::lock_guard hold(kept->lock);
    // The activity is checked before anything is taken, and the kept lists change only once the
    // contacts are in the log: a failed import leaves them for the next try.
    std::optional<store::Preset> preset;
    if (request.activity) {
        // An id that matches no stored profile ends the import here, with the log and the kept
        // lists unchanged.
        for (store::Preset& p : store::load_presets(store))
            if (p.id == *request.activity) preset = std::move(p);
        if (!preset) throw Error(bilingual("nie ma takiego profilu pracy", "there is no such work profile"));
    }
    // As a set, a kind named twice counts once. Kinds that match no kept record choose nothing,
    // and the answer is 0 added.
    const std::set<std::string> kinds(request.close_kinds.begin(), request.close_kinds.end());
    std::vector<model::Qso> chosen;
    if (!kinds.empty()) {
        // Records are copied, not moved, because the kept list must stay whole in case the append
        // fails.
        for (const qrz::CloseRecord& c : kept->close)
            if (kinds.count(c.kind)) chosen.push_back(c.record);
        chosen = qrz::keep_absent_contacts(store, std::move(chosen));
    } else {
        // The log may have changed since the comparison, so the kept records are held against the
        // store again before they are added.
        chosen = qrz::keep_unmatched_contacts(store, kept->missing);
    }
    for (model::Qso& q : chosen) {
        cty::fill_country_fields(q);
        // The profile's id and name overwrite any activity the record brought from QRZ; without a
        // profile those fields stay as they came.
        if (preset) {
            q.fields[std::string(kActivityIdField)] = preset->id.str();
            q.fields[std::string(kActivityNameField)] = preset->name;
        }
    }
    // Counted before `chosen` is moved into append_events, after which its size says nothing.
    const uint64_t added = chosen.size();
    if (!chosen.empty()) projection::append_events(store, std::move(chosen), progress_callback(state), projection_port());
    // All records of the requested kinds go, also those the store check left out. With kept kinds
    // a, a, b and a request for a, where one is already in the log, 1 is added, both a records are
    // dropped and b stays.
    if (!kinds.empty()) std::erase_if(kept->close, [&](const qrz::CloseRecord& c) { return kinds.count(c.kind) != 0; });
    else kept->missing.clear();
    Value out = Value::object();
    out.add("added", Value::from_u64(added));
    return out;
}

// Each spare becomes a deletion correction that carries the heads and id given by
// trash_qrz_spares, and all are saved in one call. `trashed` counts these corrections, not the ids
// in the request, so it is 0 when no spare comes back.
Value qrz_trash_spares_arm(logbooks::DesktopState& state, const QrzTrashSparesRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    std::vector<projection::Correction> corrections;
    for (qrz::Spare& spare : qrz::trash_qrz_spares(store, request.groups))
        corrections.push_back(projection::Correction{std::move(spare.heads), spare.id, store::Change::deletion()});
    if (!corrections.empty()) projection::save_corrections(store, corrections, progress_callback(state), projection_port());
    Value out = Value::object();
    out.add("trashed", Value::from_u64(corrections.size()));
    return out;
}

Value qrz_accounts_arm(logbooks::DesktopState& state) {
    Value out = Value::array();
    // Without a store file the answer is an empty array, and the store is not opened.
    if (!has_logbook(state)) return out;
    store::Store store = logbooks::open_logbook_store(state);
    for (const std::string& call : qrz::list_qrz_accounts(store)) out.push(Value::string(call));
    return out;
}

// The transport goes along because the key is checked with QRZ before the account is stored.
void set_qrz_arm(logbooks::DesktopState& state, const SetQrzRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    web::HttpsQrzTransport transport;
    qrz::set_qrz_account(store, transport, request.call, request.key);
}

void clear_qrz_arm(logbooks::DesktopState& state, const ClearQrzRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    qrz::clear_qrz_account(store, request.call);
}

// Only the nickname and the user go into the answer; the password is left out.
Value eqsl_accounts_arm(logbooks::DesktopState& state) {
    Value out = Value::array();
    if (!has_logbook(state)) return out;
    store::Store store = logbooks::open_logbook_store(state);
    for (const eqsl::AccountRow& row : eqsl::list_eqsl_accounts(store)) {
        Value item = Value::object();
        item.add("nickname", Value::string(row.nickname));
        item.add("user", Value::string(row.user));
        out.push(std::move(item));
    }
    return out;
}

void set_eqsl_arm(logbooks::DesktopState& state, const SetEqslRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    eqsl::set_eqsl_account(store, request.user, request.password, request.nickname);
}

void clear_eqsl_arm(logbooks::DesktopState& state, const ClearEqslRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    eqsl::clear_eqsl_account(store, request.user);
}

}  // namespace vantrel::requests
