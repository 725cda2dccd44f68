/*
 * Serves the QRZ and eQSL requests: confirming, sending and trashing contacts on the one side, and
 * listing, setting and clearing accounts on the other. Request content is decoded first, then the
 * logbook store is opened and handed to the service code. Arms that change an account answer with
 * a new snapshot, while the others answer with rows, a list or a count.
 */
#include "desktop/service_arms.h"

#include "crypto/identity.h"
#include "desktop/claim_arms.h"
#include "desktop/dispatch.h"
#include "desktop/request_fields.h"
#include "desktop/snapshot.h"
#include "eqsl/accounts.h"
#include "logbooks/data_folder.h"
#include "logbooks/store_access.h"
#include "qrz/accounts.h"
#include "projection/local_changes.h"
#include "qrz/confirm.h"
#include "qrz/spares.h"

namespace vantrel::desktop {
namespace {

using json::Presence;
using json::Value;

// Describes T by its listed fields and has decode_payload fill one from the request content. The
// arms call it before anything else, so content that does not decode fails before a store is
// opened.
template <class T>
T fields(const RequestContent& content, std::string_view kind, std::vector<json::Field<T>> list) {
    const json::Record<T> rec{kind, std::move(list), false};
    return decode_payload(content.value, rec);
}

struct CallField {
    std::string call;
};
struct SetQrzFields {
    std::string call, key;
    // Runs when the arm's local leaves scope, on an exception too. Declaring a destructor also
    // turns off the implicit move, so a return that is not elided copies the key, and the source's
    // own destructor wipes what it held.
    ~SetQrzFields() { crypto::wipe_string(key); }
};
struct ConfirmFields {
    std::vector<Uuid> ids;
    bool upload = false;
};
struct IdsField {
    std::vector<Uuid> ids;
};
struct GroupsField {
    std::vector<std::vector<Uuid>> groups;
};
std::vector<std::vector<Uuid>> decode_groups(const json::Decoder& d, const Value& v) {
    std::vector<std::vector<Uuid>> out;
    // Each item is decoded as its own id list, and the groups keep their order in the request.
    for (const Value& item : d.sequence(v)) out.push_back(decode_uuid_list_field(d, item));
    return out;
}
struct UserField {
    std::string user;
};
struct SetEqslFields {
    std::string user, password, nickname;
    // Only the password is wiped; user and nickname are left to their normal destruction.
    ~SetEqslFields() { crypto::wipe_string(password); }
};

// Without a logbook there are no accounts to list.
bool has_logbook(logbooks::DesktopState& state) {
    return logbooks::regular_file_exists(state.folder / logbooks::kStoreFile);
}

Value rows_value(const std::vector<qrz::QrzConfirmRow>& rows) {
    Value out = Value::array();
    for (const qrz::QrzConfirmRow& row : rows) out.push(qrz::to_value(row));
    return out;
}

// Uploads are two-way confirmations, which a listener's logbook has none of.
void refuse_listener(logbooks::DesktopState& state) {
    // This store is a local of its own, gone before the calling arm opens the one it works with.
    store::Store store = open_logbook_store(state);
    refuse_listener_logbook(store);
}

}  // namespace

Value qrz_confirm_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = fields<ConfirmFields>(content, "variant Request::QrzConfirm",
                                         {json::field("ids", &ConfirmFields::ids, decode_uuid_list_field),
                                          json::field("upload", &ConfirmFields::upload, decode_bool_field)});
    // Only an upload is barred for a listener's logbook; confirming without one goes straight on.
    if (f.upload) refuse_listener(state);
    store::Store store = open_logbook_store(state);
    web::HttpsQrzTransport transport;
    return rows_value(qrz::confirm_with_qrz(store, transport, f.ids, f.upload));
}

Value qrz_send_missing_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = fields<IdsField>(content, "variant Request::QrzSendMissing",
                                    {json::field("ids", &IdsField::ids, decode_uuid_list_field)});
    // Sending is itself an upload, so this check has no condition.
    refuse_listener(state);
    store::Store store = open_logbook_store(state);
    web::HttpsQrzTransport transport;
    return rows_value(qrz::send_missing_to_qrz(store, transport, f.ids));
}

Value qrz_trash_spares_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = fields<GroupsField>(content, "variant Request::QrzTrashSpares",
                                       {json::field("groups", &GroupsField::groups, decode_groups)});
    store::Store store = open_logbook_store(state);
    std::vector<projection::Correction> corrections;
    // Each spare becomes a deletion built on that spare's heads. The heads are moved out, which
    // works because the returned list is not used after the loop.
    for (qrz::Spare& spare : qrz::trash_qrz_spares(store, f.groups))
        corrections.push_back(projection::Correction{std::move(spare.heads), spare.id, store::Change::deletion()});
    // With no spares nothing is saved, and the reply is trashed = 0.
    if (!corrections.empty())
        projection::save_corrections(store, corrections, progress_callback(state), projection_port());
    Value out = Value::object();
    // Counts deleted contacts, not groups: two groups that yield three spares give 3.
    out.add("trashed", Value::from_u64(corrections.size()));
    return out;
}

Value qrz_accounts_arm(logbooks::DesktopState& state) {
    Value out = Value::array();
    // Answers with an empty list before open_logbook_store is reached.
    if (!has_logbook(state)) return out;
    store::Store store = open_logbook_store(state);
    for (const std::string& call : qrz::list_qrz_accounts(store)) out.push(Value::string(call));
    return out;
}

Value set_qrz_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = fields<SetQrzFields>(content, "variant Request::SetQrz",
                                        {json::field("call", &SetQrzFields::call, decode_string_field),
                                         json::field("key", &SetQrzFields::key, decode_string_field)});
    {
        // The inner scope ends the store and the transport before build_snapshot runs, so the
        // snapshot is built from state after the account change is done.
        store::Store store = open_logbook_store(state);
        web::HttpsQrzTransport transport;
        qrz::set_qrz_account(store, transport, f.call, f.key);
    }
    return build_snapshot(state);
}

Value clear_qrz_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = fields<CallField>(content, "variant Request::ClearQrz",
                                     {json::field("call", &CallField::call, decode_string_field)});
    {
        store::Store store = open_logbook_store(state);
        qrz::clear_qrz_account(store, f.call);
    }
    return build_snapshot(state);
}

Value eqsl_accounts_arm(logbooks::DesktopState& state) {
    Value out = Value::array();
    if (!has_logbook(state)) return out;
    store::Store store = open_logbook_store(state);
    for (const eqsl::AccountRow& row : eqsl::list_eqsl_accounts(store)) {
        Value item = Value::object();
        // Only the nickname and the user go into the reply.
        item.add("nickname", Value::string(row.nickname));
        item.add("user", Value::string(row.user));
        out.push(std::move(item));
    }
    return out;
}

Value set_eqsl_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = fields<SetEqslFields>(
        content, "variant Request::SetEqsl",
        {json::field("user", &SetEqslFields::user, decode_string_field),
         json::field("password", &SetEqslFields::password, decode_string_field),
         json::field("nickname", &SetEqslFields::nickname, decode_string_field, Presence::Absent, Presence::Absent)});
    {
        store::Store store = open_logbook_store(state);
        // Takes no transport, unlike set_qrz_account, so no connection object is made here.
        eqsl::set_eqsl_account(store, f.user, f.password, f.nickname);
    }
    return build_snapshot(state);
}

Value clear_eqsl_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = fields<UserField>(content, "variant Request::ClearEqsl",
                                     {json::field("user", &UserField::user, decode_string_field)});
    {
        store::Store store = open_logbook_store(state);
        // Accounts are cleared by user here, whereas QRZ accounts are cleared by call.
        eqsl::clear_eqsl_account(store, f.user);
    }
    return build_snapshot(state);
}

}  // namespace vantrel::desktop
