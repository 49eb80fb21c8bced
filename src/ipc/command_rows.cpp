#include "ipc/command_rows.hpp"

#include <algorithm>

namespace tavik::ipc {

namespace {

// Shorthands that keep one row on a few lines.
constexpr ArgSpec app(std::string_view key) { return {key, ArgKind::app}; }
constexpr ArgSpec window(std::string_view key) { return {key, ArgKind::window}; }
constexpr ArgSpec session(std::string_view key) { return {key, ArgKind::session}; }
constexpr ArgSpec managed(std::string_view key, std::string_view type) {
    return {key, ArgKind::managed, false, type};
}
constexpr ArgSpec channel(std::string_view key) { return {key, ArgKind::channel}; }
constexpr ArgSpec str(std::string_view key) { return {key, ArgKind::string}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, ArgKind::boolean}; }
constexpr ArgSpec u16(std::string_view key) { return {key, ArgKind::u16}; }
constexpr ArgSpec u32(std::string_view key) { return {key, ArgKind::u32}; }
constexpr ArgSpec u64(std::string_view key) { return {key, ArgKind::u64}; }
constexpr ArgSpec f32(std::string_view key) { return {key, ArgKind::f32}; }
constexpr ArgSpec f64(std::string_view key) { return {key, ArgKind::f64}; }
constexpr ArgSpec uuid(std::string_view key) { return {key, ArgKind::uuid}; }
constexpr ArgSpec strings(std::string_view key) { return {key, ArgKind::string_array}; }
constexpr ArgSpec any(std::string_view key) { return {key, ArgKind::any_json}; }
constexpr ArgSpec record(std::string_view key, std::string_view type) {
    return {key, ArgKind::record, false, type};
}
constexpr ArgSpec opt(ArgSpec a) {
    a.optional = true;
    return a;
}

constexpr auto sync = CommandMode::sync;
constexpr auto async = CommandMode::async;
constexpr auto json = AnswerForm::json;
constexpr auto null = AnswerForm::null;
constexpr auto bare = AnswerForm::bare;
constexpr auto value = AnswerForm::value;
constexpr auto error = FailureForm::tavik_error;
constexpr auto message = FailureForm::message;
constexpr auto never = FailureForm::never;

constexpr CommandRow kRows[] = {
    // ---- Synchronous: windows, sessions, updates and local control ----
    {"confirm_main_window_close", sync, {app("app"), window("window")}, null, message},
    {"update_menu_state", sync, {app("app"), boolean("hasProject")}, null, message},
    {"set_window_title", sync, {window("window"), str("title")}, null, message},
    {"set_app_locale", sync, {app("app"), str("locale")}, null, message},
    {"relocate_to_applications", sync, {app("app")}, json, message},
    {"app_relocation_status", sync, {}, json, never},
    {"dismiss_project_manager_window", sync, {app("app")}, null, message},
    {"activate_project_manager_window", sync, {app("app")}, null, message},
    {"recover_window", sync, {app("app"), str("label")}, null, message},
    {"activate_editor_window", sync,
     {app("app"), str("activationId"), opt(str("devAuthBypassEmail")),
      opt(str("initialWorkspace")), opt(boolean("frameCanvas")), opt(str("guide"))},
     null, message},
    {"complete_editor_window_activation", sync, {app("app"), str("activationId")}, null, message},
    {"resume_home_parked_project", sync, {app("app")}, null, message},
    {"update_home_parked_agent_working", sync,
     {app("app"), boolean("working"), opt(str("settled"))}, json, never},
    {"get_app_process_started_at", sync, {}, bare, never},
    {"close_project_window", sync, {app("app"), window("window")}, null, message},
    {"get_foreground_editor_window", sync, {app("app")}, bare, never},
    {"settle_project_window_launch", sync, {app("app"), window("window"), opt(str("error"))},
     null, message},
    {"take_project_window_launch", sync, {window("window")}, json, never},
    {"clear_session_snapshot", sync, {app("app")}, null, never},
    {"load_session_snapshot", sync, {app("app")}, json, message},
    {"load_project_session_snapshot", sync,
     {app("app"), window("window"), opt(str("projectPath"))}, json, never},
    {"release_session_workspace_checkpoint", sync, {}, null, never},
    {"session_snapshot_schema_version", sync, {}, bare, never},
    {"get_update_lifecycle_state", sync,
     {managed("coordinator", "UpdateLifecycleCoordinator")}, json, never},
    {"dismiss_update", sync, {app("app"), managed("coordinator", "UpdateLifecycleCoordinator")},
     json, message},
    {"update_telemetry_identity", sync, {app("app")}, json, never},
    {"resume_after_update_install", sync, {managed("serverClient", "TavikServerClient")}, null,
     never},
    {"take_crash_marker", sync, {}, value, message},
    {"ack_crash_marker", sync, {str("incidentId")}, null, never},
    {"quarantine_crash_marker", sync, {str("incidentId")}, null, message},
    {"get_cli_control_enabled", sync, {app("app")}, json, never},
    {"external_card_answered", sync, {app("app"), str("replyId"), opt(str("error"))}, null,
     never},
    {"external_agent_turn_refused", sync, {app("app"), str("sessionId"), str("reason")}, null,
     never},
    {"skill_installed", sync, {}, json, never},
    {"start_skill_install", sync,
     {managed("install", "SkillInstall"), u16("cols"), u16("rows"), channel("output")}, bare,
     message},
    {"write_skill_install", sync, {managed("install", "SkillInstall"), str("data")}, null,
     message},
    {"resize_skill_install", sync, {managed("install", "SkillInstall"), u16("cols"), u16("rows")},
     null, message},
    {"stop_skill_install", sync, {managed("install", "SkillInstall"), u64("id")}, null, never},
    {"dev_qa_read", sync, {window("window")}, null, error},
    {"dev_qa_quit", sync, {window("window")}, null, error},

    // ---- Synchronous: collaboration, agents, preview and editing ----
    {"collab_status", sync, {}, value, message},
    {"collab_leave", sync, {}, null, never},
    {"collab_send_presence", sync, {any("payload")}, null, never},
    {"collab_send_document", sync, {str("projectId"), any("payload")}, null, message},
    {"collab_document_kept", sync, {str("projectId"), str("docKey")}, bare, never},
    {"collab_document_keep", sync, {str("projectId"), str("docKey"), str("state")}, null,
     message},
    {"collab_notify_workspace_commit", sync,
     {str("projectId"), str("workspaceId"), u64("revision")}, null, never},
    {"auth_cached_identity", sync, {}, json, message},
    {"agent_active_turns", sync, {window("window")}, json, never},
    {"agent_cancel_stream", sync, {opt(str("assistantMessageId"))}, null, never},
    {"agent_cancel_tool", sync, {str("toolCallId")}, null, never},
    {"agent_tool_waits_for_user", sync, {str("toolCallId")}, json, never},
    {"mcp_connector_login_cancel", sync, {app("app"), record("id", "ConnectorId")}, json, never},
    {"local_agent_generation_models", async, {}, json, never},
    {"zervq_pipeline_config", async, {}, value, message},
    {"get_source_playback_capabilities", sync, {}, json, never},
    {"get_preview_capabilities", sync, {}, json, never},
    {"release_program_color_baseline", sync,
     {managed("metalState", "MetalPreviewState"), u64("baselineId")}, null, never},
    {"preview_program_color_grade", sync,
     {managed("metalState", "MetalPreviewState"), u64("baselineId"),
      record("colorOps", "ColorOps"), f64("clipLocalSecs"), opt(u32("sourceWidth")),
      opt(u32("sourceHeight")), opt(u32("fpsNum")), opt(u32("fpsDen")),
      opt(f64("inputEpochMs"))},
     json, message},
    {"preview_program_color_delta", sync,
     {managed("metalState", "MetalPreviewState"), record("delta", "ProgramColorPreviewWire"),
      opt(f64("inputEpochMs"))},
     json, message},
    {"release_program_spatial_baseline", sync,
     {managed("metalState", "MetalPreviewState"), u64("baselineId")}, null, never},
    {"preview_program_spatial_delta", sync,
     {managed("metalState", "MetalPreviewState"), u64("baselineId"), f32("deltaXPx"),
      f32("deltaYPx"), u32("sequenceWidth"), u32("sequenceHeight"), opt(f64("inputEpochMs"))},
     json, message},
    {"set_program_scope_capture_enabled", sync,
     {managed("metalState", "MetalPreviewState"), boolean("enabled")}, null, never},
    {"invalidate_source_scrub_cache", sync,
     {managed("sourceSessions", "MltSourceSessionManager")}, null, error},
    {"cancel_warp_stabilizer_analysis", sync,
     {managed("coordinator", "WarpStabilizerAnalysisCoordinator"), uuid("effectId")}, json,
     never},
    {"retry_warp_stabilizer_analysis", sync,
     {managed("coordinator", "WarpStabilizerAnalysisCoordinator"), uuid("effectId")}, json,
     error},
    {"get_warp_stabilizer_analysis_status", sync,
     {managed("coordinator", "WarpStabilizerAnalysisCoordinator"), uuid("effectId")}, json,
     never},
    {"check_ffmpeg_available", sync, {managed("mltRuntime", "MltRuntime")}, json, never},
    {"html_engine_available", sync, {}, json, never},
    {"get_graphic_structure", async, {session("state"), uuid("mediaId")}, value, error},
    {"edit_graphic", async,
     {session("state"), uuid("mediaId"), opt(uuid("clipId")), record("ops", "GraphicPatchOp")}, value, error},
    {"get_graphic_placements", async, {session("state"), uuid("sequenceId")}, value, error},
    {"anchor_graphic_beat", async,
     {session("state"), uuid("mediaId"), uuid("clipId"), str("beat"), opt(record("target", "AnchorTarget")),
      f64("atSecs")},
     value, error},
    {"get_runtime_cache_status", async, {}, json, error},
    {"stop_loudness_stream", async, {}, null, never},
    {"analyze_audio_peak", async,
     {session("state"), managed("mltRuntime", "MltRuntime"), str("path"), f64("startSecs"), f64("endSecs")}, bare,
     error},
    {"resolve_three_point_edit", sync, {record("marks", "ThreePointMarks")}, json, never},
    {"list_sequence_presets", sync, {}, json, never},
    {"resolve_overlay_spec", sync,
     {record("spec", "OverlayTextSpec"), u32("width"), u32("height"), f64("durationSecs")}, json,
     error},

    // ---- Asynchronous: playback, projects, team sync and agents ----
    {"stop_program_playback", async,
     {app("app"), managed("metalState", "MetalPreviewState"), opt(u64("expectedModeEpoch"))},
     bare, error},
    {"load_render_queue", async, {app("appHandle"), session("state")}, json, error},
    {"get_perf_snapshot", async, {session("state")}, value, error},
    {"reset_perf_samples", async, {session("state")}, null, error},
    {"get_server_project_id", async,
     {session("state"), managed("serverClient", "TavikServerClient")}, bare, never},
    {"ai_ensure_server_project_id", async,
     {app("appHandle"), session("state"), managed("serverClient", "TavikServerClient")}, bare, error},
    {"agent_chat_project_ids", async,
     {str("projectId"), str("projectRoot"), managed("serverClient", "TavikServerClient")}, json, error},

    // ---- Asynchronous: the live collaboration session ----
    {"collab_join", async,
     {app("appHandle"), session("state"), managed("serverClient", "TavikServerClient"), opt(str("projectId"))},
     null, message},

    // ---- Asynchronous: sign-in and the account services ----
    {"auth_request_otp", async, {str("email"), str("locale"), managed("serverClient", "TavikServerClient")},
     null, message},
    {"auth_verify_otp", async,
     {app("appHandle"), str("email"), str("code"), str("locale"), managed("serverClient", "TavikServerClient")},
     json, message},
    {"auth_get_me", async, {str("locale"), managed("serverClient", "TavikServerClient")}, json, message},
    {"auth_google_login", async,
     {app("appHandle"), str("locale"), managed("serverClient", "TavikServerClient")}, json, message},
    {"auth_update_profile", async,
     {app("appHandle"), record("patch", "ProfileUpdateBody"), str("locale"),
      managed("serverClient", "TavikServerClient")},
     json, message},
    {"auth_profile_options", async, {str("locale"), managed("serverClient", "TavikServerClient")}, value,
     message},
    {"auth_logout", async, {app("appHandle"), managed("serverClient", "TavikServerClient")}, null, message},
    {"preferences_get", async, {managed("serverClient", "TavikServerClient")}, json, message},
    {"preferences_merge", async,
     {record("preferences", "PreferenceEntries"), managed("serverClient", "TavikServerClient")}, json, message},
    {"onboarding_progress", async, {managed("serverClient", "TavikServerClient")}, json, message},
    {"consent_get_types", async, {managed("serverClient", "TavikServerClient")}, json, message},
    {"consent_record", async, {record("consent", "ConsentRecord"), managed("serverClient", "TavikServerClient")},
     json, message},
    {"server_suggest_node_name", async,
     {str("prompt"), str("lang"), managed("serverClient", "TavikServerClient")}, bare, message},
    {"server_list_system_notices", async, {str("locale"), managed("serverClient", "TavikServerClient")}, json,
     message},
    {"server_current_release_notes", async, {managed("serverClient", "TavikServerClient")}, json, message},
    {"server_list_notifications", async,
     {opt(str("cursor")), u32("limit"), boolean("unreadOnly"), managed("serverClient", "TavikServerClient")},
     json, message},
    {"server_mark_notifications_read", async, {strings("ids"), managed("serverClient", "TavikServerClient")},
     json, message},
    {"server_mark_all_notifications_read", async,
     {opt(str("before")), managed("serverClient", "TavikServerClient")}, json, message},
    {"server_overlay_split", async,
     {record("request", "OverlaySplitRequest"), managed("serverClient", "TavikServerClient")}, json, message},
    {"feedback_submit", async,
     {record("input", "FeedbackInput"), opt(boolean("persistNative")), opt(boolean("coalesce")),
      managed("serverClient", "TavikServerClient")},
     null, message},
    {"feedback_outbox_flush", async, {managed("serverClient", "TavikServerClient")}, json, message},

    {"render_timeline_clip", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"),
      managed("mltRuntime", "MltRuntime"), uuid("sequenceId"), uuid("clipId"),
      str("expectedProjectRoot"), opt(f64("startSecs")), opt(f64("endSecs"))},
     json, error},
    {"initialize_workspace", async, {str("folderPath"), str("projectName")}, null, error},
    {"detect_workspace", async, {str("folderPath")}, json, error},
    {"get_legacy_unquoted_name_counts", async, {str("workspaceRoot")}, json, never},
    {"fork_project_copy", async, {app("app"), str("projectId"), str("duplicatePath")}, bare, error},
    {"confirm_project_relocation", async,
     {app("app"), str("projectId"), str("previousPath"), str("newPath")}, null, error},
    {"create_sequence_with_settings", async,
     {session("state"), str("name"), u32("width"), u32("height"), f64("fps"),
      opt(f32("pixelAspectRatio")), opt(u32("audioSampleRateHz")),
      opt(record("fieldOrder", "FieldOrder"))},
     json, error},
    {"preview_speed_ramp_duration", async,
     {session("state"), uuid("sequenceId"), uuid("clipId"), record("sourcePoints", "Keyframe<f64> list")}, json,
     error},
    {"read_ai_studio_space_graph", async, {app("appHandle"), session("state")}, bare, error},
    {"write_ai_studio_space_graph", async,
     {app("appHandle"), session("state"), str("content"), str("expectedProjectRoot"), opt(any("operation")),
      opt(str("commitId")), opt(str("operationId"))},
     json, error},
    {"resolve_native_drop", async, {session("state"), strings("paths")}, json, error},
    {"open_shared_project", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"), str("projectId"),
      str("name"), str("teamId"), str("ownershipKind")},
     json, message},
    {"project_published_file_materialize", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"),
      record("request", "MaterializePublishedFileRequest")},
     json, message},
    {"project_storage_upload", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"),
      str("expectedProjectId"), strings("paths"), opt(str("folder"))},
     json, message},
    {"project_storage_list", async, {session("state"), managed("client", "TavikServerClient")}, json, never},
    {"project_storage_adopt", async,
     {app("app"), session("state"), str("expectedProjectId"), str("relPath"), opt(str("displayName"))}, bare,
     message},
    {"project_storage_download", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"), str("relPath")}, bare, message},
    {"project_storage_mkdir", async, {session("state"), str("expectedProjectId"), str("relPath")}, null, message},
    {"project_storage_rename_file", async,
     {session("state"), managed("client", "TavikServerClient"), str("expectedProjectId"), str("relPath"),
      str("name")},
     bare, message},
    {"project_storage_rename_folder", async,
     {session("state"), str("expectedProjectId"), str("relPath"), str("name")}, bare, message},
    {"project_storage_delete_folder", async, {session("state"), str("expectedProjectId"), str("relPath")}, null,
     message},
    {"project_storage_delete_file", async, {session("state"), str("expectedProjectId"), str("relPath")}, null,
     message},
    {"project_storage_trash_remote", async,
     {session("state"), managed("client", "TavikServerClient"), str("expectedProjectId"), str("relPath")}, null,
     message},
    {"project_storage_restore_remote", async,
     {session("state"), managed("client", "TavikServerClient"), str("expectedProjectId"), str("relPath")}, null,
     message},
    {"project_storage_purge_remote", async,
     {session("state"), managed("client", "TavikServerClient"), str("expectedProjectId"), str("relPath")}, null,
     message},
    {"project_storage_list_trash", async,
     {session("state"), managed("client", "TavikServerClient"), str("expectedProjectId")}, json, message},
    {"project_storage_read_doc", async, {session("state"), str("name"), str("expectedProjectId")}, bare, message},
    {"project_storage_write_doc", async,
     {session("state"), str("name"), str("content"), str("expectedProjectId")}, null, message},
    {"resolve_project_sync_conflict", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"), str("strategy"),
      str("expectedProjectId")},
     json, error},
    {"agent_execute_client_tool_cmd", async,
     {app("app"), session("state"), managed("server", "TavikServerClient"), str("sessionId"),
      str("toolCallId"), str("name"), any("arguments")},
     json, error},
    {"agent_steer_turn", async,
     {window("window"), managed("client", "TavikServerClient"),
      record("input", "SteeringSubmission")},
     json, message},
    {"web_reference_preview", async, {session("state"), str("url"), opt(str("title"))}, bare,
     error},
    {"local_agent_models", async, {app("app"), record("provider", "LocalProvider")}, json,
     message},
    {"local_agent_login", async,
     {app("app"), record("provider", "LocalProvider"), opt(str("locale"))}, json, message},
    {"subscription_account_action", async,
     {app("app"), managed("client", "TavikServerClient"),
      record("action", "SubscriptionAccountAction")},
     value, message},
    {"project_workspace_history_list", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"),
      record("request", "ListCanvasHistoryRequest")},
     value, message},
    {"project_workspace_history_get", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"),
      record("request", "GetCanvasRevisionRequest")},
     value, message},
    {"project_workspace_snapshot_create", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"),
      record("request", "NameCanvasSnapshotRequest")},
     value, message},
    {"project_workspace_snapshot_restore", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"),
      record("request", "RestoreCanvasSnapshotRequest")},
     value, message},
    {"project_workspace_history_create_draft", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"),
      record("request", "GetCanvasRevisionRequest")},
     value, message},

    // ---- Asynchronous: projects, sync, AI studio, edits and overlays ----
    {"open_project", async, {app("appHandle"), session("state"), str("path")}, json, error},
    {"open_project_by_id", async, {app("appHandle"), session("state"), str("projectId")}, json,
     error},
    {"resume_session_project", async, {app("appHandle"), session("state"), str("path")}, json, error},
    // ---- Asynchronous: migration and repair of older and damaged projects ----
    {"discover_project_migrations", async, {app("appHandle"), strings("roots")}, json, error},
    {"migrate_projects_bulk", async,
     {app("appHandle"), session("state"), strings("sourcePaths"), opt(record("mode", "ImportFolderMode"))}, json,
     error},
    {"migrate_recent_projects", async, {app("appHandle"), session("state")}, json, error},
    {"repair_corrupt_split_entry", async, {session("state"), str("workspaceRoot")}, json, error},
    {"save_project", async,
     {app("appHandle"), session("state"), str("path"), opt(str("canvasContent"))}, null, error},
    {"reload_project_from_disk", async, {app("appHandle"), session("state")}, json, error},
    {"project_hub_tree", async, {session("state")}, json, message},
    {"onboarding_prefetch_sample", async, {app("app"), managed("client", "TavikServerClient")}, null,
     message},
    {"onboarding_install_sample", async,
     {app("app"), managed("client", "TavikServerClient"), str("name")}, json, message},
    {"onboarding_land_example", async, {session("state")}, bare, error},
    {"init_directory_project", async,
     {app("appHandle"), session("state"), str("root"), str("name"),
      opt(record("settings", "ProjectSettings"))},
     json, error},
    {"init_team_directory_project", async,
     {app("appHandle"), session("state"), managed("client", "TavikServerClient"), str("root"),
      str("name"), str("teamId"), str("projectId"), opt(record("settings", "ProjectSettings"))},
     json, message},
    {"create_local_project", async, {app("appHandle"), session("state")}, json, error},
    {"create_managed_local_project", async,
     {app("appHandle"), session("state"), str("name"), record("settings", "ProjectSettings"),
      opt(str("parentPath"))},
     json, error},
    {"create_managed_team_project", async,
     {app("appHandle"), session("state"), managed("client", "TavikServerClient"), str("name"),
      str("teamId"), str("projectId"), record("settings", "ProjectSettings"), opt(str("parentPath"))},
     json, message},
    {"set_project_sync_enabled", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"), boolean("enabled"),
      str("expectedProjectId")},
     json, error},
    {"download_personal_sync_project", async,
     {app("app"), managed("client", "TavikServerClient"), str("projectId")}, bare, error},
    {"copy_personal_project_to_team", async,
     {app("app"), managed("client", "TavikServerClient"), str("sourceProjectId"),
      str("projectId"), str("teamId"), str("name"), opt(str("expectedAccountId")),
      opt(str("expectedServerOrigin"))},
     value, error},
    {"download_ai_studio_result", async,
     {app("app"), session("state"), managed("client", "TavikServerClient"), str("taskId"),
      str("url"), str("expectedProjectRoot"), opt(record("provenance", "GenerationProvenance"))},
     bare, error},
    {"cleanup_ai_studio_media", async, {app("app"), session("state"), strings("referencedIds")},
     bare, error},
    {"match_generated_video_seams", async,
     {session("state"), managed("runtime", "MltRuntime"), str("sourcePath"),
      str("startFramePath"), str("endFramePath"), str("expectedProjectRoot"),
      opt(record("provenance", "GenerationProvenance"))},
     bare, error},
    {"v2v_extract_frame_to_temp", async,
     {session("state"), managed("mltRuntime", "MltRuntime"),
      managed("thumbnailSessions", "MltThumbnailSessionManager"), str("sourcePath"),
      f64("timeSecs")},
     bare, error},
    // The sequence transaction yields the EditResult's text already written.
    {"edit_sequence", async,
     {session("state"), record("command", "EditCommand"), opt(boolean("transient")),
      opt(boolean("returnSequence")), opt(uuid("sequenceId"))},
     value, error},
    {"undo", async, {session("state")}, value, error},
    {"redo", async, {session("state")}, value, error},
    {"undo_to_index", async, {session("state"), u64("targetIndex")}, value, error},
    {"get_undo_history", async, {session("state")}, value, error},
    {"media_ids_for_paths", async, {session("state"), strings("paths")}, json, error},
    {"move_project_file", async, {session("state"), str("sourcePath"), str("destFolder")}, null, error},
    {"create_project_folder", async, {session("state"), str("parentPath"), str("name")}, bare, error},
    {"rename_project_entry", async, {session("state"), str("path"), str("newName")}, bare, error},
    {"delete_media_folder", async, {session("state"), str("folderId")}, null, error},
    {"create_html_overlay_document", async,
     {app("app"), session("state"), str("name"), str("html")}, json, error},
    {"render_overlay_composite", async,
     {app("app"), session("state"), record("request", "OverlayCompositeRequest")}, json, error},

    // ---- Asynchronous: the desktop's file manager and default applications ----
    {"reveal_in_finder", async, {str("path")}, null, error},
    {"open_file", async, {str("path")}, null, error},
    {"stat_file", async, {str("path")}, json, error},
    {"notify_generation_complete", async, {window("window"), str("title"), str("body")}, null,
     message},
    // ---- Asynchronous: the session workspace and closing a project ----
    {"save_session_workspace", async,
     {app("app"), record("workspace", "SessionWorkspace"), boolean("terminal")}, null, message},
    {"load_session_workspace", async, {app("app")}, json, never},
    {"complete_session_workspace_resume", async, {app("app")}, null, message},
    {"session_workspace_checkpoint_targets", async, {app("app")}, json, never},
    {"close_project", async,
     {app("appHandle"), session("state"), managed("metalState", "MetalPreviewState")}, null, error},
    {"is_project_dirty", async, {session("state")}, json, error},
    {"get_active_project_id", async, {session("state")}, bare, error},
    // ---- Asynchronous: auto-save preferences ----
    {"get_auto_save_status", async, {session("state")}, json, error},
    {"set_auto_save_enabled", async, {app("app"), session("state"), boolean("enabled")}, json, error},
    {"set_auto_save_interval", async, {app("app"), session("state"), u64("intervalSecs")}, json, error},
    // ---- Asynchronous: recovery from an auto-save ----
    {"check_autosave_recovery", async, {session("state")}, json, error},
    {"dismiss_autosave_recovery", async, {session("state")}, null, error},
    {"recover_from_autosave", async, {app("app"), session("state"), str("autosavePath")}, json, error},
    // ---- Asynchronous: the project trash and its queue ----
    {"inspect_project_file_delete", async, {session("state"), strings("paths")}, json, error},
    {"trash_project_files", async, {app("appHandle"), session("state"), strings("paths")}, json, error},
    {"restore_project_trash_operation", async, {app("appHandle"), session("state"), uuid("operationId")}, null,
     error},
    {"list_project_trash_queue", async, {session("state")}, json, error},
    {"finalize_expired_project_trash", async, {app("appHandle"), session("state")}, json, error},
    {"permanently_delete_project_trash_operation", async, {session("state"), uuid("operationId")}, null, error},
    {"empty_project_trash", async, {session("state")}, bare, error},
    // ---- Asynchronous: update hand-over and analytics ----
    {"save_session_snapshot", async, {app("app"), record("snapshot", "SessionSnapshot")}, null,
     message},
    {"prepare_for_update_install", async,
     {app("app"), managed("serverClient", "TavikServerClient")}, null, message},
    {"check_for_update", async,
     {app("app"), managed("coordinator", "UpdateLifecycleCoordinator"), opt(boolean("manual"))},
     json, message},
    {"download_update", async, {app("app"), managed("coordinator", "UpdateLifecycleCoordinator")},
     json, message},
    {"install_downloaded_update", async,
     {app("app"), managed("coordinator", "UpdateLifecycleCoordinator")}, json, message},
    {"track_analytics_batch", async, {managed("serverClient", "TavikServerClient"), any("events")},
     null, message},
    {"dev_qa_submit", async,
     {window("window"), str("verdict"), str("note"), opt(any("attachments"))}, null, error},
    {"dev_qa_capture", async, {window("window")}, null, error},

    // ---- Asynchronous: caption files ----
    {"import_caption_file", async, {str("filePath"), opt(record("format", "CaptionFormat"))}, json,
     error},
    {"export_caption_file", async,
     {record("file", "CaptionFile"), str("filePath"), record("format", "CaptionFormat")}, bare,
     error},
    {"import_srt", async, {session("state"), str("filePath")}, bare, error},
    {"export_srt", async, {session("state"), str("filePath")}, null, error},

    // ---- Asynchronous: the project as one timeline-language text ----
    {"validate_tavik_text", async, {str("text")}, value, error},
    {"import_tavik_text", async, {session("state"), str("text")}, null, error},
    {"export_tavik_text", async, {session("state")}, bare, error},

    // ---- Asynchronous: Final Cut Pro 7 XML interchange ----
    {"export_xmeml_file", async, {session("state"), str("path"), opt(uuid("sequenceId"))}, json, error},
    {"import_xmeml_file", async, {session("state"), str("path")}, json, error},
    // ---- Asynchronous: OpenTimelineIO files ----
    {"export_otio_file", async, {session("state"), str("path")}, json, error},
    {"import_otio_file", async, {session("state"), str("path")}, json, error},
    // ---- Asynchronous: the home screen's project list and its operations ----
    {"get_recent_projects", async, {app("app")}, json, error},
    {"forget_recent_project", async, {app("app"), str("path")}, null, error},
    {"forget_missing_project", async, {app("app"), str("projectId")}, null, error},
    {"clear_recent_projects", async, {app("app")}, null, error},
    {"update_project_settings", async,
     {app("appHandle"), session("state"), str("name"), record("settings", "ProjectSettings")}, json, error},
    {"update_project_name", async, {app("appHandle"), session("state"), str("name")}, bare, error},
    {"rename_project_folder", async, {app("appHandle"), session("state"), str("path"), str("newName")}, bare,
     error},
    {"delete_project_to_trash", async, {app("appHandle"), session("state"), str("path")}, null, error},
    {"save_project_copy", async, {app("appHandle"), session("state"), str("path")}, null, error},
    // ---- Asynchronous: legacy single-file projects into project folders ----
    {"convert_to_multifile", async, {session("state"), str("tavikFilePath")}, bare, error},
    {"convert_legacy_to_workspace", async, {app("appHandle"), session("state"), str("legacyFilePath")}, bare,
     error},
    // ---- Asynchronous: project windows and the parked project ----
    {"create_project_window", async, {window("window"), record("project", "NewProjectLaunch")}, bare,
     message},
    {"open_project_window", async,
     {window("window"), opt(str("projectId")), opt(str("path")), opt(str("workspace")),
      opt(boolean("chatExpanded")), opt(any("hubDestination"))},
     bare, message},
    {"focus_project_window", async,
     {window("window"), opt(str("projectId")), opt(str("path")), opt(str("chatSessionId")),
      opt(boolean("chatExpanded")), opt(any("hubDestination"))},
     json, message},
    {"get_home_parked_project", async, {session("state")}, json, never},
    {"park_project_behind_home", async,
     {app("app"), session("state"), record("project", "HomeParkedProject")}, null, message},
    {"park_project_behind_window", async,
     {app("app"), session("state"), record("project", "HomeParkedProject")}, null, message},

    // ---- Asynchronous: media in the project folder (import, card, watcher) ----
    {"import_media_to_project", async,
     {app("app"), session("state"), record("request", "ImportMediaRequest")}, json, error},
    {"save_project_card_thumbnail", async, {session("state"), str("pngBase64")}, null, error},
    {"start_project_watcher", async, {app("app"), session("state"), str("projectRoot")}, null, error},
    {"stop_project_watcher", async, {session("state")}, null, error},
    // ---- Asynchronous: the product-server settings ----
    {"server_get_config", async, {managed("client", "TavikServerClient")}, json, message},
    {"server_set_config", async,
     {app("app"), managed("client", "TavikServerClient"), record("config", "ServerConfig")}, null, message},
    // ---- Asynchronous: server reachability, avatars, the admin dashboard ----
    {"server_check_auth", async, {managed("client", "TavikServerClient")}, bare, message},
    {"server_check_health", async, {managed("client", "TavikServerClient")}, json, message},
    {"fetch_avatar_image", async, {str("url")}, json, message},
    {"admin_get_dashboard_data", async, {managed("serverClient", "TavikServerClient")}, value, message},

    // ---- Asynchronous: media in the project folder (copy, describe, scan, references, relink) ----
    {"copy_media_into_project_folder", async,
     {session("state"), record("request", "CopyMediaIntoProjectFolderRequest")}, json, error},
    {"save_media_describe", async,
     {app("app"), session("state"), str("path"), str("description"), strings("tags"), opt(str("transcript"))},
     null, error},
    {"scan_project_directory", async, {session("state"), str("root")}, json, error},
    {"remove_media_reference", async, {record("request", "RemoveMediaReferenceRequest")}, json, error},
    {"relink_symlink", async, {record("request", "RelinkSymlinkRequest")}, null, error},
    // ---- Asynchronous: generation tasks and the model catalogue ----
    {"gen_create_task", async,
     {app("appHandle"), session("state"), str("taskType"), any("params"), opt(str("projectId")),
      opt(str("sessionId")), opt(any("chatJob")), opt(str("credentialTeamId")),
      managed("serverClient", "TavikServerClient")},
     json, message},
    {"gen_get_image_model_capabilities", async,
     {opt(str("credentialTeamId")), managed("serverClient", "TavikServerClient")}, value, message},
    {"gen_get_video_model_capabilities", async,
     {opt(str("credentialTeamId")), managed("serverClient", "TavikServerClient")}, value, message},
    {"gen_get_audio_model_capabilities", async,
     {opt(str("credentialTeamId")), managed("serverClient", "TavikServerClient")}, value, message},
    {"gen_list_image_styles", async,
     {str("model"), opt(str("credentialTeamId")), managed("serverClient", "TavikServerClient")}, value, message},
    {"gen_list_video_preset_voices", async,
     {str("model"), opt(str("credentialTeamId")), managed("serverClient", "TavikServerClient")}, value, message},
    {"gen_search_audio_voices", async,
     {str("query"), opt(str("language")), opt(str("gender")), opt(str("credentialTeamId")),
      managed("serverClient", "TavikServerClient")},
     value, message},
    {"gen_get_vendor_marks", async, {managed("serverClient", "TavikServerClient")}, value, message},
    {"gen_get_file_url", async, {str("taskId"), managed("serverClient", "TavikServerClient")}, bare, message},
    {"gen_list_tasks", async,
     {opt(u32("limit")), opt(strings("graphResultIds")), managed("serverClient", "TavikServerClient")}, json,
     message},
    {"gen_cancel_task", async,
     {str("taskId"), opt(boolean("forfeitStarted")), managed("serverClient", "TavikServerClient")}, null, message},
    {"gen_active_generation_count", async, {managed("serverClient", "TavikServerClient")}, bare, message},
    // ---- Asynchronous: server project records, channels, prompt and media services ----
    {"server_list_projects", async, {managed("serverClient", "TavikServerClient")}, json, message},
    {"server_get_project", async, {str("projectId"), managed("serverClient", "TavikServerClient")}, json, message},
    {"server_create_project", async,
     {str("name"), str("tavikSource"), opt(any("metadata")), managed("serverClient", "TavikServerClient")}, json,
     message},
    {"server_update_project", async,
     {str("projectId"), opt(str("name")), opt(str("tavikSource")), opt(any("metadata")),
      managed("serverClient", "TavikServerClient")},
     json, message},
    {"server_delete_project", async, {str("projectId"), managed("serverClient", "TavikServerClient")}, null,
     message},
    {"server_list_channels", async, {str("projectId"), managed("serverClient", "TavikServerClient")}, value,
     message},
    {"server_list_channel_messages", async,
     {str("projectId"), str("channel"), str("query"), managed("serverClient", "TavikServerClient")}, value,
     message},
    {"server_post_channel_message", async,
     {str("projectId"), str("channel"), any("body"), managed("serverClient", "TavikServerClient")}, value, message},
    {"server_edit_channel_message", async,
     {str("projectId"), str("channel"), str("messageId"), str("body"), managed("serverClient", "TavikServerClient")},
     value, message},
    {"server_delete_channel_message", async,
     {str("projectId"), str("channel"), str("messageId"), managed("serverClient", "TavikServerClient")}, value,
     message},
    {"server_set_channel_message_reaction", async,
     {str("projectId"), str("channel"), str("messageId"), str("emoji"), boolean("active"),
      managed("serverClient", "TavikServerClient")},
     value, message},
    {"server_mark_channel_read", async,
     {str("projectId"), str("channel"), str("lastReadAt"), managed("serverClient", "TavikServerClient")}, value,
     message},
    {"server_enhance_prompt", async,
     {str("prompt"), str("task"), str("model"), str("lang"), opt(record("skills", "PromptSkillInput")),
      opt(record("creativeAssets", "JsonValues")), opt(record("referenceInputs", "PromptEnhanceReferenceInput")),
      opt(record("attachments", "JsonValues")), managed("serverClient", "TavikServerClient")},
     json, message},
    {"server_overlay_placement", async,
     {record("frames", "TextAuditFrameInput"), any("overlay"), str("aspect"),
      managed("serverClient", "TavikServerClient")},
     value, message},
    {"list_personal_sync_projects", async,
     {str("expectedAccountId"), managed("serverClient", "TavikServerClient")}, json, error},
};

}  // namespace

std::string_view to_string(ArgKind kind) {
    switch (kind) {
        case ArgKind::string: return "string";
        case ArgKind::boolean: return "boolean";
        case ArgKind::u16: return "u16";
        case ArgKind::u32: return "u32";
        case ArgKind::u64: return "u64";
        case ArgKind::f32: return "f32";
        case ArgKind::f64: return "f64";
        case ArgKind::uuid: return "UUID string";
        case ArgKind::string_array: return "array of strings";
        case ArgKind::record: return "record";
        case ArgKind::any_json: return "any JSON value";
        case ArgKind::channel: return "channel";
        case ArgKind::app: return "application handle";
        case ArgKind::window: return "calling window";
        case ArgKind::managed: return "managed state";
        case ArgKind::session: return "project session";
    }
    return "unknown";
}

std::string_view to_string(AnswerForm form) {
    switch (form) {
        case AnswerForm::json: return "compact JSON";
        case AnswerForm::null: return "null";
        case AnswerForm::bare: return "a bare string or number";
        case AnswerForm::value: return "a JSON value written unchanged";
    }
    return "unknown";
}

std::string_view to_string(FailureForm form) {
    switch (form) {
        case FailureForm::tavik_error: return "TavikError";
        case FailureForm::message: return "plain message";
        case FailureForm::never: return "never fails";
    }
    return "unknown";
}

std::span<const CommandRow> command_rows() { return kRows; }

const CommandRow* find_row(std::string_view name) {
    const auto it = std::ranges::find(kRows, name, &CommandRow::name);
    return it == std::end(kRows) ? nullptr : &*it;
}

}  // namespace tavik::ipc
