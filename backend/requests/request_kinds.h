#pragma once
// The request kinds, one line a kind, in index order (the order of the enum, of the refusal that
// lists the names, and of the array form's tag):
//
//   X(Kind, "command", Payload, decoder, handler, effect, reply, gate, "fields")
//
// - Kind: the enumerator, and "Request::Kind" in refusal texts.
// - Payload: the type the decoder gives and the handler takes; std::monostate for a kind
//   without fields. One type may serve several kinds.
// - decoder: reads the content left after the tag into Payload (see request_fields.h).
// - handler: its arm; called as handler(state, payload), handler(state), handler(payload) or
//   handler(), whichever it declares.
// - effect: Reads (never followed by a change notice), Writes (always followed by one), or
//   WritesUnlessDryRun (followed by one unless the payload's `dry_run` is set).
// - reply: Snapshot (the reply is the application snapshot, which the request entry builds after
//   the kind's work; the handler returns nothing) or Own (the handler returns the reply). The
//   interface shows a Snapshot reply instead of reading the snapshot again.
// - gate: Exclusive (the interface runs it through its one-at-a-time gate, showing the screen
//   busy) or Beside (the interface sends it at once, also while another operation runs).
// - fields: the field names in declared order (the array form's positions). A bare name is
//   required in both forms; "?name" may be left out of either; "~name" may be left out of the
//   object but holds its position, possibly null, in the array.
//
// Adding a kind takes a line here, its payload with a decoder, and its handler; then
// `python3 tools/request_kinds_ts.py` writes the interface's copy (frontend/src/types/requestKinds.ts).
//
// This header names decoders and handlers only as words; the files that expand the list (the
// envelope for decoders, the dispatcher for handlers) include what declares them.
// clang-format off
#define VANTREL_REQUEST_KINDS(X) \
    X(Snapshot, "snapshot", std::monostate, decode_no_fields, snapshot_arm, Reads, Snapshot, Exclusive, "") \
    X(QrzAccounts, "qrz_accounts", std::monostate, decode_no_fields, qrz_accounts_arm, Writes, Own, Exclusive, "") \
    X(SetQrz, "set_qrz", SetQrzRequest, decode_set_qrz_request, set_qrz_arm, Writes, Snapshot, Exclusive, "call key") \
    X(ClearQrz, "clear_qrz", ClearQrzRequest, decode_clear_qrz_request, clear_qrz_arm, Writes, Snapshot, Exclusive, "call") \
    X(EqslAccounts, "eqsl_accounts", std::monostate, decode_no_fields, eqsl_accounts_arm, Reads, Own, Exclusive, "") \
    X(SetEqsl, "set_eqsl", SetEqslRequest, decode_set_eqsl_request, set_eqsl_arm, Writes, Snapshot, Exclusive, \
      "user password ?nickname") \
    X(ClearEqsl, "clear_eqsl", ClearEqslRequest, decode_clear_eqsl_request, clear_eqsl_arm, Writes, Snapshot, Exclusive, "user") \
    X(EqslWaiting, "eqsl_waiting", std::monostate, decode_no_fields, eqsl_waiting_arm, Reads, Own, Exclusive, "") \
    X(EqslSend, "eqsl_send", EqslSendRequest, decode_eqsl_send_request, eqsl_send_arm, Writes, Own, Exclusive, "?selection") \
    X(EqslReceive, "eqsl_receive", std::monostate, decode_no_fields, eqsl_receive_arm, Writes, Own, Exclusive, "") \
    X(LotwAccounts, "lotw_accounts", std::monostate, decode_no_fields, lotw_accounts_arm, Reads, Own, Exclusive, "") \
    X(SetLotw, "set_lotw", SetLotwRequest, decode_set_lotw_request, set_lotw_arm, Writes, Snapshot, Exclusive, "user password") \
    X(ClearLotw, "clear_lotw", ClearLotwRequest, decode_clear_lotw_request, clear_lotw_arm, Writes, Snapshot, Exclusive, "user") \
    X(LotwReceive, "lotw_receive", LotwReceiveRequest, decode_lotw_receive_request, lotw_receive_arm, Writes, Own, Exclusive, \
      "?everything") \
    X(LotwSending, "lotw_sending", std::monostate, decode_no_fields, lotw_sending_arm, Reads, Own, Exclusive, "") \
    X(SetTqsl, "set_tqsl", SetTqslRequest, decode_set_tqsl_request, set_tqsl_arm, Writes, Snapshot, Exclusive, "path") \
    X(LotwSend, "lotw_send", LotwSendRequest, decode_lotw_send_request, lotw_send_arm, Writes, Own, Exclusive, "locations") \
    X(QrzConfirm, "qrz_confirm", QrzConfirmRequest, decode_qrz_confirm_request, qrz_confirm_arm, Writes, Own, Exclusive, \
      "ids upload") \
    X(QrzCompare, "qrz_compare", std::monostate, decode_no_fields, qrz_compare_arm, Writes, Own, Exclusive, "") \
    X(QrzSendMissing, "qrz_send_missing", QrzSendMissingRequest, decode_qrz_send_missing_request, qrz_send_missing_arm, Writes, Own, Exclusive, \
      "ids") \
    X(QrzImportMissing, "qrz_import_missing", QrzImportMissingRequest, decode_qrz_import_missing_request, qrz_import_missing_arm, Writes, Own, Exclusive, \
      "?activity ?close_kinds") \
    X(QrzTrashSpares, "qrz_trash_spares", QrzTrashSparesRequest, decode_qrz_trash_spares_request, qrz_trash_spares_arm, Writes, Own, Exclusive, \
      "groups") \
    X(ExportQsl, "export_qsl", QslExportRequest, decode_export_qsl_request, export_qsl_arm, Writes, Own, Exclusive, "ids path") \
    X(QslFileName, "qsl_file_name", QslFileNameRequest, decode_qsl_file_name_request, qsl_file_name_arm, Writes, Own, Exclusive, "ids") \
    X(ExportQslFolder, "export_qsl_folder", QslExportRequest, decode_export_qsl_folder_request, export_qsl_folder_arm, Writes, Own, Exclusive, \
      "ids directory") \
    X(RestoreContacts, "restore_contacts", RestoreContactsRequest, decode_restore_contacts_request, restore_contacts_arm, Writes, Own, Exclusive, \
      "ids") \
    X(PurgeContacts, "purge_contacts", PurgeContactsRequest, decode_purge_contacts_request, purge_contacts_arm, Writes, Own, Exclusive, \
      "ids") \
    X(PreviewQsl, "preview_qsl", PreviewQslRequest, decode_preview_qsl_request, preview_qsl_arm, Writes, Own, Exclusive, "text") \
    X(AcceptQsl, "accept_qsl", AcceptQslRequest, decode_accept_qsl_request, accept_qsl_arm, Writes, Own, Exclusive, \
      "text selected recognize") \
    X(SetSyncPreferences, "set_sync_preferences", SetSyncPreferencesRequest, decode_set_sync_preferences_request, set_sync_preferences_arm, Writes, Snapshot, Exclusive, \
      "preferences") \
    X(Wsjtx, "wsjtx", WsjtxRequest, decode_wsjtx_request, wsjtx_arm, Writes, Snapshot, Exclusive, "preferences") \
    X(Rig, "rig", RigRequest, decode_rig_request, rig_arm, Writes, Snapshot, Exclusive, "preferences") \
    X(RigIdentify, "rig_identify", RigIdentifyRequest, decode_rig_identify_request, rig_identify_arm, Reads, Own, Exclusive, \
      "host port") \
    X(CheckUpdate, "check_update", CheckUpdateRequest, decode_check_update_request, check_update_arm, Reads, Own, Exclusive, "?now") \
    X(SetUpdateCheck, "set_update_check", SetUpdateCheckRequest, decode_set_update_check_request, set_update_check_arm, Writes, Own, Exclusive, \
      "enabled") \
    X(Connect, "connect", std::monostate, decode_no_fields, connect_arm, Writes, Snapshot, Exclusive, "") \
    X(Network, "network", NetworkRequest, decode_network_request, network_arm, Writes, Snapshot, Exclusive, "lan internet") \
    X(Init, "init", InitRequest, decode_init_request, init_arm, Writes, Snapshot, Exclusive, "name join_device ?logbook ?listener") \
    X(Save, "save", SaveRequest, decode_save_request, save_arm, Writes, Snapshot, Exclusive, "~id qso expected_heads restore") \
    X(Delete, "delete", DeleteRequest, decode_delete_request, delete_arm, Writes, Snapshot, Exclusive, "id expected_heads") \
    X(Purge, "purge", PurgeRequest, decode_purge_request, purge_arm, Writes, Snapshot, Exclusive, "id expected_heads") \
    X(EmptyTrash, "empty_trash", std::monostate, decode_no_fields, empty_trash_arm, Writes, Own, Exclusive, "") \
    X(History, "history", HistoryRequest, decode_history_request, history_arm, Reads, Own, Exclusive, "id") \
    X(Listen, "listen", ListenRequest, decode_listen_request, listen_arm, Writes, Snapshot, Exclusive, "port") \
    X(ListenInternet, "listen_internet", std::monostate, decode_no_fields, listen_internet_arm, Writes, Snapshot, Exclusive, "") \
    X(Invite, "invite", InviteRequest, decode_invite_request, invite_arm, Writes, Own, Exclusive, "?address") \
    X(Discovery, "discovery", DiscoveryRequest, decode_discovery_request, discovery_arm, Writes, Snapshot, Exclusive, "enabled") \
    X(Relay, "relay", RelayRequest, decode_relay_request, relay_arm, Writes, Snapshot, Exclusive, "?url") \
    X(Revoke, "revoke", RevokeRequest, decode_revoke_request, revoke_arm, Writes, Snapshot, Exclusive, "device name") \
    X(HideDevice, "hide_device", DeviceRequest, decode_hide_device_request, hide_device_arm, Writes, Snapshot, Exclusive, "device") \
    X(UnhideDevice, "unhide_device", DeviceRequest, decode_unhide_device_request, unhide_device_arm, Writes, Snapshot, Exclusive, \
      "device") \
    X(Join, "join", JoinRequest, decode_join_request, join_arm, Writes, Snapshot, Exclusive, "ticket fingerprint") \
    X(Remember, "remember", RememberRequest, decode_remember_request, remember_arm, Writes, Snapshot, Exclusive, "device address") \
    X(Sync, "sync", std::monostate, decode_no_fields, sync_arm, Writes, Own, Exclusive, "") \
    X(Peers, "peers", std::monostate, decode_no_fields, peers_arm, Reads, Own, Exclusive, "") \
    X(Vocabulary, "vocabulary", std::monostate, decode_no_fields, vocabulary_arm, Reads, Own, Exclusive, "") \
    X(ContactHistory, "contact_history", ContactHistoryRequest, decode_contact_history_request, contact_history_arm, Reads, Own, Exclusive, \
      "call ?band ?mode ?contest") \
    X(LogStats, "log_stats", std::monostate, decode_no_fields, log_stats_arm, Reads, Own, Exclusive, "") \
    X(ReferenceMarks, "reference_marks", ReferenceMarksRequest, decode_reference_marks_request, reference_marks_arm, Reads, Own, Exclusive, \
      "references own ?draft") \
    X(OpenPairing, "open_pairing", std::monostate, decode_no_fields, open_pairing_arm, Writes, Snapshot, Exclusive, "") \
    X(FindPairing, "find_pairing", std::monostate, decode_no_fields, find_pairing_arm, Reads, Own, Beside, "") \
    X(ClosePairing, "close_pairing", std::monostate, decode_no_fields, close_pairing_arm, Writes, Snapshot, Exclusive, "") \
    X(AnswerPairing, "answer_pairing", AnswerPairingRequest, decode_answer_pairing_request, answer_pairing_arm, Writes, Snapshot, Exclusive, \
      "accept") \
    X(RequestPairing, "request_pairing", RequestPairingRequest, decode_request_pairing_request, request_pairing_arm, Writes, Snapshot, Exclusive, \
      "address code") \
    X(RenameLogbook, "rename_logbook", RenameLogbookRequest, decode_rename_logbook_request, rename_logbook_arm, Writes, Snapshot, Exclusive, \
      "name") \
    X(Lookup, "lookup", LookupRequest, decode_lookup_request, lookup_arm, Reads, Own, Exclusive, "call") \
    X(SetLookup, "set_lookup", SetLookupRequest, decode_set_lookup_request, set_lookup_arm, Writes, Snapshot, Exclusive, \
      "provider username password ?verify") \
    X(ClearLookup, "clear_lookup", ClearLookupRequest, decode_clear_lookup_request, clear_lookup_arm, Writes, Snapshot, Exclusive, \
      "?provider") \
    X(MoveLookup, "move_lookup", MoveLookupRequest, decode_move_lookup_request, move_lookup_arm, Writes, Snapshot, Exclusive, \
      "provider earlier") \
    X(LinkPeer, "link_peer", LinkPeerRequest, decode_link_peer_request, link_peer_arm, Writes, Snapshot, Exclusive, "identity label") \
    X(IssueClaim, "issue_claim", IssueClaimRequest, decode_issue_claim_request, issue_claim_arm, Writes, Snapshot, Exclusive, \
      "qso ?grid") \
    X(ExportClaim, "export_claim", ExportClaimRequest, decode_export_claim_request, export_claim_arm, Writes, Own, Exclusive, "claim") \
    X(ImportClaim, "import_claim", ImportClaimRequest, decode_import_claim_request, import_claim_arm, Writes, Snapshot, Exclusive, \
      "envelope") \
    X(ConfirmMatch, "confirm_match", ConfirmMatchRequest, decode_confirm_match_request, confirm_match_arm, Writes, Snapshot, Exclusive, \
      "claim peer_claim ?accepted") \
    X(SavePreset, "save_preset", SavePresetRequest, decode_save_preset_request, save_preset_arm, Writes, Snapshot, Exclusive, \
      "name operating") \
    X(ActivatePreset, "activate_preset", PresetIdRequest, decode_activate_preset_request, activate_preset_arm, Writes, Snapshot, Exclusive, \
      "id") \
    X(DeletePreset, "delete_preset", PresetIdRequest, decode_delete_preset_request, delete_preset_arm, Writes, Snapshot, Exclusive, "id") \
    X(UpdatePreset, "update_preset", UpdatePresetRequest, decode_update_preset_request, update_preset_arm, Writes, Snapshot, Exclusive, \
      "id name operating") \
    X(PrepareExport, "prepare_export", PrepareExportRequest, decode_prepare_export_request, prepare_export_arm, Writes, Own, Exclusive, \
      "source recipe selection") \
    X(Programs, "programs", std::monostate, decode_no_fields, programs_arm, Reads, Own, Beside, "") \
    X(SignProgram, "sign_program", SignProgramRequest, decode_sign_program_request, sign_program_arm, Writes, Own, Exclusive, \
      "text") \
    X(PreviewProgram, "preview_program", PreviewProgramRequest, decode_preview_program_request, preview_program_arm, Reads, Own, Beside, \
      "text station_callsign") \
    X(InstallProgram, "install_program", InstallProgramRequest, decode_install_program_request, install_program_arm, Writes, Own, Exclusive, \
      "text station_callsign") \
    X(EvaluateProgram, "evaluate_program", EvaluateProgramRequest, decode_evaluate_program_request, evaluate_program_arm, Reads, Own, Beside, \
      "digest station_callsign") \
    X(CompletionEntries, "completion_entries", CompletionEntriesRequest, decode_completion_entries_request, completion_entries_arm, Reads, Own, Exclusive, \
      "digest station_callsign missing ?query ?offset limit") \
    X(RemoveProgram, "remove_program", RemoveProgramRequest, decode_remove_program_request, remove_program_arm, Writes, Snapshot, Exclusive, \
      "digest station_callsign") \
    X(SetProgramActive, "set_program_active", SetProgramActiveRequest, decode_set_program_active_request, set_program_active_arm, Writes, Own, Exclusive, \
      "digest station_callsign active") \
    X(MapRows, "map_rows", MapRowsRequest, decode_map_rows_request, map_rows_arm, Reads, Own, Exclusive, "query ?bands ?area ?squares_only") \
    X(Catalogs, "catalogs", std::monostate, decode_no_fields, catalogs_arm, Writes, Own, Beside, "") \
    X(InstallCatalog, "install_catalog", InstallCatalogRequest, decode_install_catalog_request, install_catalog_arm, Writes, Own, Exclusive, \
      "text") \
    X(RemoveCatalog, "remove_catalog", RemoveCatalogRequest, decode_remove_catalog_request, remove_catalog_arm, Writes, Snapshot, Exclusive, \
      "program") \
    X(ScanNotes, "scan_notes", ScanNotesRequest, decode_scan_notes_request, scan_notes_arm, Writes, Own, Exclusive, "program") \
    X(ApplyNotes, "apply_notes", ApplyNotesRequest, decode_apply_notes_request, apply_notes_arm, Writes, Own, Exclusive, \
      "program picks") \
    X(PublishExport, "publish_export", PublishExportRequest, decode_publish_export_request, publish_export_arm, Writes, Own, Exclusive, \
      "preview directory") \
    X(SetOperating, "set_operating", SetOperatingRequest, decode_set_operating_request, set_operating_arm, Writes, Snapshot, Exclusive, \
      "operating") \
    X(LogEntry, "log_entry", LogEntryRequest, decode_log_entry_request, log_entry_arm, Writes, Snapshot, Exclusive, "entry") \
    X(ImportAdif, "import_adif", ImportAdifRequest, decode_import_adif_request, import_adif_arm, Writes, Own, Exclusive, \
      "path ?station_callsign ?dry_run ?encoding ?activity") \
    X(MarkConfirmation, "mark_confirmation", MarkConfirmationRequest, decode_mark_confirmation_request, mark_confirmation_arm, WritesUnlessDryRun, Own, Exclusive, \
      "selection channels date ?dry_run") \
    X(AssignActivity, "assign_activity", AssignActivityRequest, decode_assign_activity_request, assign_activity_arm, WritesUnlessDryRun, Own, Exclusive, \
      "selection ~activity ?dry_run") \
    X(TrashContacts, "trash_contacts", TrashContactsRequest, decode_trash_contacts_request, trash_contacts_arm, Writes, Own, Exclusive, \
      "selection") \
    X(CallsignSurvey, "callsign_survey", std::monostate, decode_no_fields, callsign_survey_arm, Reads, Own, Exclusive, "") \
    X(FillFromCallsigns, "fill_from_callsigns", std::monostate, decode_no_fields, fill_from_callsigns_arm, Writes, Own, Exclusive, \
      "") \
    X(ExportAdif, "export_adif", ExportAdifRequest, decode_export_adif_request, export_adif_arm, Writes, Own, Exclusive, \
      "path ?ids ?filter") \
    X(ContestSessions, "contest_sessions", std::monostate, decode_no_fields, contest_sessions_arm, Reads, Own, Exclusive, "") \
    X(Cabrillo, "cabrillo", CabrilloRequest, decode_cabrillo_request, cabrillo_arm, Reads, Own, Exclusive, \
      "contest start ?options ?path") \
    X(AdifFileName, "adif_file_name", AdifFileNameRequest, decode_adif_file_name_request, adif_file_name_arm, Writes, Own, Exclusive, \
      "?count") \
    X(Rows, "rows", RowsRequest, decode_rows_request, rows_arm, Reads, Own, Exclusive, \
      "page ?query sort ?descending ?offset limit ?only_new ?unconfirmed ?confirmed ?bands ?modes ?activities " \
      "?grid ?ids") \
    X(Statistics, "statistics", StatisticsRequest, decode_statistics_request, statistics_arm, Reads, Own, Exclusive, "?filter") \
    X(ExportRecovery, "export_recovery", ExportRecoveryRequest, decode_export_recovery_request, export_recovery_arm, Writes, Own, Exclusive, \
      "path passphrase") \
    X(InspectRecovery, "inspect_recovery", InspectRecoveryRequest, decode_inspect_recovery_request, inspect_recovery_arm, Writes, Own, Exclusive, \
      "path") \
    X(RestoreRecovery, "restore_recovery", RestoreRecoveryRequest, decode_restore_recovery_request, restore_recovery_arm, Writes, Snapshot, Exclusive, \
      "path passphrase name") \
    X(UnsavedContacts, "unsaved_contacts", std::monostate, decode_no_fields, unsaved_contacts_arm, Reads, Own, Beside, "") \
    X(KeepUnsavedContacts, "keep_unsaved_contacts", KeepUnsavedContactsRequest, decode_keep_unsaved_contacts_request, keep_unsaved_contacts_arm, \
      Writes, Own, Beside, "contacts") \
    X(SyncAddress, "sync_address", SyncAddressRequest, decode_sync_address_request, sync_address_arm, Writes, Snapshot, Exclusive, \
      "address")
// clang-format on
