#pragma once
// The desktop request envelope: a JSON object (or array) whose "command" names one of 111
// kinds, the two ways such a value becomes a `Request`, and whether a request is followed by a
// change notification.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "json/decode.h"
#include "json/value.h"
#include "requests/files/adif_payloads.h"
#include "requests/files/export_payloads.h"
#include "requests/operating/operating_payloads.h"
#include "requests/operating/radio_payloads.h"
#include "requests/payloads.h"
#include "requests/programs/program_payloads.h"
#include "requests/read_payloads.h"
#include "requests/services/lookup_payloads.h"

namespace vantrel::requests {

// The kinds in index order; the dispatcher switches on this order and the unknown-kind refusal
// lists the names in it.
enum class RequestKind : uint8_t {
    Snapshot, QrzAccounts, SetQrz, ClearQrz, EqslAccounts, SetEqsl, ClearEqsl, EqslWaiting, EqslSend, EqslReceive,
    LotwAccounts, SetLotw, ClearLotw, LotwReceive, LotwSending, SetTqsl, LotwSend, QrzConfirm, QrzCompare,
    QrzSendMissing, QrzImportMissing, QrzTrashSpares, ExportQsl, QslFileName, ExportQslFolder, RestoreContacts,
    PurgeContacts, PreviewQsl, AcceptQsl, SetSyncPreferences, Wsjtx, Rig, RigIdentify, CheckUpdate, SetUpdateCheck,
    Connect, Network, Init, Save, Delete, Purge, EmptyTrash, History, Listen, ListenInternet, Invite, Discovery,
    Relay, Revoke, HideDevice, UnhideDevice, Join, Remember, Sync, Peers, Vocabulary, ContactHistory, LogStats,
    ReferenceMarks, OpenPairing, FindPairing, ClosePairing, AnswerPairing, RequestPairing, RenameLogbook, Lookup,
    SetLookup, ClearLookup, MoveLookup, LinkPeer, IssueClaim, ExportClaim, ImportClaim, ConfirmMatch, SavePreset,
    ActivatePreset, DeletePreset, UpdatePreset, PrepareExport, Programs, SignProgram, PreviewProgram,
    InstallProgram, EvaluateProgram, CompletionEntries, RemoveProgram, SetProgramActive, MapRows, Catalogs,
    InstallCatalog, RemoveCatalog, ScanNotes, ApplyNotes, PublishExport, SetOperating, LogEntry, ImportAdif,
    MarkConfirmation, AssignActivity, TrashContacts, CallsignSurvey, FillFromCallsigns, ExportAdif,
    ContestSessions, Cabrillo, AdifFileName, Rows, Statistics, ExportRecovery, InspectRecovery, RestoreRecovery,
};
inline constexpr size_t kRequestKindCount = 111;

inline size_t kind_index(RequestKind kind) { return static_cast<size_t>(kind); }
// The value of "command": "set_qrz".
std::string_view kind_name(RequestKind kind);
// The name used in refusal texts: "Request::SetQrz".
std::string_view variant_name(RequestKind kind);
bool has_fields(RequestKind kind);
// A read-only kind is never followed by a change notification.
bool is_read_only(RequestKind kind);

// One field of a kind, in declared order (the order of the array form and of the missing-field
// checks), with whether it may be left out of each form.
struct RequestField {
    std::string_view name;
    json::Presence in_object = json::Presence::Required;
    json::Presence in_array = json::Presence::Required;
};
// Empty for the kinds without fields.
std::span<const RequestField> request_fields(RequestKind kind);

// The content of a kind whose fields have no typed record of their own: the object of its fields
// (in ascending byte order, each key once) or the array of its positional elements. Its fields
// were read by their types while decoding; the values are kept as they came, for its arm to read.
struct RequestContent {
    json::Value value;
    bool operator==(const RequestContent&) const = default;
};

// std::monostate for the kinds without fields.
using RequestPayload = std::variant<std::monostate, RequestContent, InitRequest, SaveRequest, DeleteRequest,
                                    PurgeRequest, HistoryRequest, RestoreContactsRequest, PurgeContactsRequest,
                                    CheckUpdateRequest, SetUpdateCheckRequest,
                                    RenameLogbookRequest, ExportRecoveryRequest, InspectRecoveryRequest,
                                    RestoreRecoveryRequest,
                                    RowsRequest, MapRowsRequest, StatisticsRequest, TrashContactsRequest,
                                    AssignActivityRequest, MarkConfirmationRequest, ContactHistoryRequest,
                                    ReferenceMarksRequest, LookupRequest, SetLookupRequest, ClearLookupRequest,
                                    MoveLookupRequest,
                                    ImportAdifRequest, ExportAdifRequest, AdifFileNameRequest, CabrilloRequest,
                                    SetOperatingRequest, LogEntryRequest, SavePresetRequest, UpdatePresetRequest,
                                    PresetIdRequest, RigRequest, RigIdentifyRequest, WsjtxRequest,
                                    SignProgramRequest, PreviewProgramRequest, InstallProgramRequest,
                                    EvaluateProgramRequest, CompletionEntriesRequest, RemoveProgramRequest,
                                    SetProgramActiveRequest, InstallCatalogRequest, RemoveCatalogRequest,
                                    PrepareExportRequest, PublishExportRequest>;

struct Request {
    RequestKind kind = RequestKind::Snapshot;
    RequestPayload payload;

    template <class T>
    const T* get() const { return std::get_if<T>(&payload); }
};

// The `desktop_request` invocation: `args` is the command's argument object, whose member
// "request" holds the request. A refusal is thrown as Error("invalid args `request` for
// command `desktop_request`: <refusal>"), the bare refusal being its cause.
Request request_from_invoke(const json::Value& args);
// A request built by the shell itself; a refusal is thrown with its bare text.
Request request_from_value(json::Value value);

// The kind named `name`, compared byte for byte; else the unknown-kind refusal.
RequestKind match_request_command(std::string_view name);
// The kind named by the value found under "command"; anything but a string is refused.
RequestKind decode_command_tag(const json::Value& tag);
// Whether an object key is the tag.
inline bool next_key_is_command(std::string_view key) { return key == "command"; }

// Whether running the request is followed by a change notification: not after a read-only
// kind, nor after a dry run of `mark_confirmation` or `assign_activity`.
bool request_notifies(const Request& request);

// The JSON object model of requests: in every object of the tree the keys in ascending byte
// order, a key written twice kept twice in text order for its decoder to refuse. A tree that
// holds the reader's syntax marker is refused with the reader's text.
json::Value with_sorted_keys(json::Value value);

}  // namespace vantrel::requests
