#include "requests/dispatch.h"

#include <mutex>

#include "requests/catalogs/catalog_arms.h"
#include "requests/services/eqsl_arms.h"
#include "requests/catalogs/claim_arms.h"
#include "requests/files/adif_arms.h"
#include "requests/contacts/contact_arms.h"
#include "requests/logbook/country_arms.h"
#include "requests/files/export_arms.h"
#include "requests/devices/device_arms.h"
#include "requests/devices/route_services.h"
#include "requests/logbook/logbook_arms.h"
#include "requests/services/lotw_arms.h"
#include "requests/programs/program_arms.h"
#include "requests/operating/radio_arms.h"
#include "requests/shell/shell_commands.h"
#include "requests/log/log_arms.h"
#include "requests/log/index/log_index.h"
#include "requests/services/lookup_arms.h"
#include "requests/operating/operating_arms.h"
#include "requests/devices/network_arms.h"
#include "requests/services/service_arms.h"
#include "requests/logbook/snapshot.h"
#include "requests/logbook/update_arms.h"
#include "json/error.h"
#include "logbooks/background.h"
#include "logbooks/removal.h"
#include "logbooks/request.h"
#include "logbooks/store_access.h"
#include "projection/port.h"
#include "wsjtx/poller.h"

namespace vantrel::requests {
namespace {

template <class T>
const T& payload(const Request& request) {
    const T* p = request.get<T>();
    // The decoder always gives a kind its own payload; anything else is a program fault.
    if (!p) throw Error("the request's fields do not match its kind");
    return *p;
}

logbooks::RequestRef reference(const Request& request) {
    logbooks::RequestRef ref;
    ref.command = kind_name(request.kind);
    ref.dry_run = (request.kind == RequestKind::MarkConfirmation || request.kind == RequestKind::AssignActivity) &&
                  !request_notifies(request);
    ref.request = &request;
    return ref;
}

}  // namespace

store::ProjectionPort& projection_port() {
    static projection::Projection port;
    return port;
}

store::Store open_logbook_store(logbooks::DesktopState& state) { return logbooks::open_logbook_store(state); }

std::vector<std::string> collect_event_ids(const std::vector<store::Event>& events) {
    std::vector<std::string> ids;
    ids.reserve(events.size());
    for (const store::Event& e : events) ids.push_back(e.event_id.str());
    return ids;
}

logbooks::ProgressReporter progress_callback(logbooks::DesktopState& state) {
    return logbooks::make_progress_reporter(logbooks::progress_callback(state.status));
}

json::Value dispatch_request(logbooks::DesktopState& state, Request request) {
    switch (request.kind) {
        case RequestKind::Snapshot: return build_snapshot(state);
        case RequestKind::Init: return init_arm(state, payload<InitRequest>(request));
        case RequestKind::Save: return save_arm(state, payload<SaveRequest>(request));
        case RequestKind::Delete: return delete_arm(state, payload<DeleteRequest>(request));
        case RequestKind::Purge: return purge_arm(state, payload<PurgeRequest>(request));
        case RequestKind::RestoreContacts: return restore_contacts_arm(state, payload<RestoreContactsRequest>(request));
        case RequestKind::PurgeContacts: return purge_contacts_arm(state, payload<PurgeContactsRequest>(request));
        case RequestKind::EmptyTrash: return empty_trash_arm(state);
        case RequestKind::History: return history_arm(state, payload<HistoryRequest>(request));
        case RequestKind::CheckUpdate: return check_update_arm(state, payload<CheckUpdateRequest>(request));
        case RequestKind::SetUpdateCheck: return set_update_check_arm(state, payload<SetUpdateCheckRequest>(request));
        case RequestKind::RenameLogbook: return rename_logbook_arm(state, payload<RenameLogbookRequest>(request));
        case RequestKind::ExportRecovery: return export_recovery_arm(state, payload<ExportRecoveryRequest>(request));
        case RequestKind::InspectRecovery: return inspect_recovery_arm(payload<InspectRecoveryRequest>(request));
        case RequestKind::RestoreRecovery:
            return restore_recovery_arm(state, payload<RestoreRecoveryRequest>(request));
        case RequestKind::Rows: return rows_arm(state, payload<RowsRequest>(request));
        case RequestKind::MapRows: return map_rows_arm(state, payload<MapRowsRequest>(request));
        case RequestKind::Statistics: return statistics_arm(state, payload<StatisticsRequest>(request));
        case RequestKind::ContactHistory: return contact_history_arm(state, payload<ContactHistoryRequest>(request));
        case RequestKind::LogStats: return log_stats_arm(state);
        case RequestKind::Vocabulary: return vocabulary_arm();
        case RequestKind::ReferenceMarks: return reference_marks_arm(state, payload<ReferenceMarksRequest>(request));
        case RequestKind::MarkConfirmation:
            return mark_confirmation_arm(state, payload<MarkConfirmationRequest>(request));
        case RequestKind::AssignActivity: return assign_activity_arm(state, payload<AssignActivityRequest>(request));
        case RequestKind::TrashContacts: return trash_contacts_arm(state, payload<TrashContactsRequest>(request));
        case RequestKind::Lookup: return lookup_arm(state, payload<LookupRequest>(request));
        case RequestKind::SetLookup: return set_lookup_arm(state, payload<SetLookupRequest>(request));
        case RequestKind::MoveLookup: return move_lookup_arm(state, payload<MoveLookupRequest>(request));
        case RequestKind::ClearLookup: return clear_lookup_arm(state, payload<ClearLookupRequest>(request));
        case RequestKind::CallsignSurvey: return callsign_survey_arm(state);
        case RequestKind::FillFromCallsigns: return fill_from_callsigns_arm(state);
        case RequestKind::Catalogs: return catalogs_arm(state);
        case RequestKind::InstallCatalog: return install_catalog_arm(state, payload<InstallCatalogRequest>(request));
        case RequestKind::RemoveCatalog: return remove_catalog_arm(state, payload<RemoveCatalogRequest>(request));
        case RequestKind::ScanNotes: return scan_notes_arm(state, payload<RequestContent>(request));
        case RequestKind::ApplyNotes: return apply_notes_arm(state, payload<RequestContent>(request));
        case RequestKind::Programs: return programs_arm(state);
        case RequestKind::SignProgram: return sign_program_arm(state, payload<SignProgramRequest>(request));
        case RequestKind::PreviewProgram: return preview_program_arm(state, payload<PreviewProgramRequest>(request));
        case RequestKind::InstallProgram: return install_program_arm(state, payload<InstallProgramRequest>(request));
        case RequestKind::EvaluateProgram: return evaluate_program_arm(state, payload<EvaluateProgramRequest>(request));
        case RequestKind::CompletionEntries:
            return completion_entries_arm(state, payload<CompletionEntriesRequest>(request));
        case RequestKind::SetProgramActive: return set_program_active_arm(state, payload<SetProgramActiveRequest>(request));
        case RequestKind::RemoveProgram: return remove_program_arm(state, payload<RemoveProgramRequest>(request));
        case RequestKind::ImportAdif: return import_adif_arm(state, payload<ImportAdifRequest>(request));
        case RequestKind::ExportAdif: return export_adif_arm(state, payload<ExportAdifRequest>(request));
        case RequestKind::AdifFileName: return adif_file_name_arm(state, payload<AdifFileNameRequest>(request));
        case RequestKind::ContestSessions: return contest_sessions_arm(state);
        case RequestKind::Cabrillo: return cabrillo_arm(state, payload<CabrilloRequest>(request));
        case RequestKind::PrepareExport: return prepare_export_arm(state, payload<PrepareExportRequest>(request));
        case RequestKind::PublishExport: return publish_export_arm(state, payload<PublishExportRequest>(request));
        case RequestKind::IssueClaim: return issue_claim_arm(state, payload<RequestContent>(request));
        case RequestKind::ExportClaim: return export_claim_arm(state, payload<RequestContent>(request));
        case RequestKind::LinkPeer: return link_peer_arm(state, payload<RequestContent>(request));
        case RequestKind::ImportClaim: return import_claim_arm(state, payload<RequestContent>(request));
        case RequestKind::ConfirmMatch: return confirm_match_arm(state, payload<RequestContent>(request));
        case RequestKind::Peers: return peers_arm(state);
        case RequestKind::ExportQsl: return export_qsl_arm(state, payload<RequestContent>(request));
        case RequestKind::QslFileName: return qsl_file_name_arm(state, payload<RequestContent>(request));
        case RequestKind::ExportQslFolder: return export_qsl_folder_arm(state, payload<RequestContent>(request));
        case RequestKind::PreviewQsl: return preview_qsl_arm(state, payload<RequestContent>(request));
        case RequestKind::AcceptQsl: return accept_qsl_arm(state, payload<RequestContent>(request));
        case RequestKind::SetOperating: return set_operating_arm(state, payload<SetOperatingRequest>(request));
        case RequestKind::LogEntry: return log_entry_arm(state, payload<LogEntryRequest>(request));
        case RequestKind::SavePreset: return save_preset_arm(state, payload<SavePresetRequest>(request));
        case RequestKind::UpdatePreset: return update_preset_arm(state, payload<UpdatePresetRequest>(request));
        case RequestKind::ActivatePreset: return activate_preset_arm(state, payload<PresetIdRequest>(request));
        case RequestKind::DeletePreset: return delete_preset_arm(state, payload<PresetIdRequest>(request));
        case RequestKind::Listen: return listen_arm(state, payload<RequestContent>(request));
        case RequestKind::Discovery: return discovery_arm(state, payload<RequestContent>(request));
        case RequestKind::OpenPairing: return open_pairing_arm(state);
        case RequestKind::ClosePairing: return close_pairing_arm(state);
        case RequestKind::AnswerPairing: return answer_pairing_arm(state, payload<RequestContent>(request));
        case RequestKind::FindPairing: return find_pairing_arm(state);
        case RequestKind::RequestPairing: return request_pairing_arm(state, payload<RequestContent>(request));
        case RequestKind::Invite: return invite_arm(state, payload<RequestContent>(request));
        case RequestKind::Join: return join_arm(state, payload<RequestContent>(request));
        case RequestKind::Revoke: return revoke_arm(state, payload<RequestContent>(request));
        case RequestKind::HideDevice: return hide_device_arm(state, payload<RequestContent>(request), true);
        case RequestKind::UnhideDevice: return hide_device_arm(state, payload<RequestContent>(request), false);
        case RequestKind::Remember: return remember_arm(state, payload<RequestContent>(request));
        case RequestKind::Sync: return sync_arm(state);
        case RequestKind::SetSyncPreferences:
            return set_sync_preferences_arm(state, payload<RequestContent>(request));
        case RequestKind::Connect: return connect_arm(state);
        case RequestKind::Network: return network_arm(state, payload<RequestContent>(request));
        case RequestKind::Relay: return relay_arm(state, payload<RequestContent>(request));
        case RequestKind::ListenInternet: return listen_internet_arm(state);
        case RequestKind::Rig: return rig_arm(state, payload<RigRequest>(request));
        case RequestKind::RigIdentify: return rig_identify_arm(payload<RigIdentifyRequest>(request));
        case RequestKind::Wsjtx: return wsjtx_arm(state, payload<WsjtxRequest>(request));
        case RequestKind::QrzAccounts: return qrz_accounts_arm(state);
        case RequestKind::SetQrz: return set_qrz_arm(state, payload<RequestContent>(request));
        case RequestKind::ClearQrz: return clear_qrz_arm(state, payload<RequestContent>(request));
        case RequestKind::QrzConfirm: return qrz_confirm_arm(state, payload<RequestContent>(request));
        case RequestKind::QrzSendMissing: return qrz_send_missing_arm(state, payload<RequestContent>(request));
        case RequestKind::QrzTrashSpares: return qrz_trash_spares_arm(state, payload<RequestContent>(request));
        case RequestKind::QrzCompare: return qrz_compare_arm(state);
        case RequestKind::QrzImportMissing: return qrz_import_missing_arm(state, payload<RequestContent>(request));
        case RequestKind::EqslAccounts: return eqsl_accounts_arm(state);
        case RequestKind::SetEqsl: return set_eqsl_arm(state, payload<RequestContent>(request));
        case RequestKind::ClearEqsl: return clear_eqsl_arm(state, payload<RequestContent>(request));
        case RequestKind::LotwAccounts: return lotw_accounts_arm(state);
        case RequestKind::SetLotw: return set_lotw_arm(state, payload<RequestContent>(request));
        case RequestKind::ClearLotw: return clear_lotw_arm(state, payload<RequestContent>(request));
        case RequestKind::SetTqsl: return set_tqsl_arm(state, payload<RequestContent>(request));
        case RequestKind::LotwSending: return lotw_sending_arm(state);
        case RequestKind::LotwSend: return lotw_send_arm(state, payload<RequestContent>(request));
        case RequestKind::LotwReceive: return lotw_receive_arm(state, payload<RequestContent>(request));
        case RequestKind::EqslWaiting: return eqsl_waiting_arm(state);
        case RequestKind::EqslSend: return eqsl_send_arm(state, payload<RequestContent>(request));
        case RequestKind::EqslReceive: return eqsl_receive_arm(state);
        default: break;
    }
    throw Error("the request `" + std::string(kind_name(request.kind)) + "` is not available in this build");
}

void install_dispatcher() {
    static std::once_flag once;
    std::call_once(once, [] {
        logbooks::set_projection_hooks(std::shared_ptr<store::ProjectionHooks>(
            std::shared_ptr<void>{}, static_cast<store::ProjectionHooks*>(&projection_port())));
        logbooks::set_request_dispatcher([](logbooks::DesktopState& state, const logbooks::RequestRef& ref) {
            json::Value reply;
            // The background synchronisation hands "sync" without a request object of ours.
            if (!ref.request) {
                Request request;
                request.kind = match_request_command(ref.command);
                reply = dispatch_request(state, std::move(request));
            } else {
                reply = dispatch_request(state, *static_cast<const Request*>(ref.request));
            }
            // What changed is taken into the log index now, so the reads the change notice
            // brings find it current.
            if (logbooks::reports_change(ref)) follow_log_changes(state);
            return reply;
        });
        logbooks::set_snapshot_builder([](logbooks::DesktopState& state) { return build_snapshot(state); });
        logbooks::set_internet_listener_starter([](logbooks::DesktopState& state) { start_internet_listener(state); });
        set_program_checker(checked_program_id);
        // A change of operating context moves the rig poller when it selects another radio.
        set_operating_rig_link({wsjtx::effective_rig_settings,
                                [](logbooks::DesktopState& s) -> std::optional<store::RigSettings> {
                                    const auto watched = s.rig_config.get<store::RigSettings>();
                                    if (!watched) return std::nullopt;
                                    return *watched;
                                },
                                wsjtx::apply_rig_settings});
    });
}

json::Value run_request(logbooks::DesktopState& state, const Request& request) {
    return logbooks::handle_request(state, reference(request));
}

json::Value desktop_request(logbooks::Logbooks& logbooks, const json::Value& args) {
    const Request request = request_from_invoke(args);
    const logbooks::StateHandle state = logbooks.active_logbook();
    return run_request(*state, request);
}

}  // namespace vantrel::requests
