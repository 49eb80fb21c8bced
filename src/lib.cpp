#include "lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app_editor_activation.hpp"
#include "app_exit_persistence/durable_state.hpp"
#include "app_exit_persistence/exit_persistence.hpp"
#include "app_exit_persistence/update_install.hpp"
#include "app_handlers/access_rules.hpp"
#include "app_handlers/config.hpp"
#include "app_handlers/exit_persistence.hpp"
#include "app_handlers/permissions.hpp"
#include "app_handlers/project_windows.hpp"
#include "control/external_sessions.hpp"
#include "app_handlers/run_events.hpp"
#include "app_handlers/windows.hpp"
#include "app_lifecycle_log.hpp"
#include "app_render_sessions.hpp"
#include "app_setup.hpp"
#include "setup_hook.hpp"
#include "commands/analytics.hpp"
#include "commands/server/config_commands.hpp"
#include "commands/server/reachability_commands.hpp"
#include "commands/avatar/avatar_commands.hpp"
#include "commands/admin/admin_commands.hpp"
#include "commands/caption.hpp"
#include "commands/collab/collab.hpp"
#include "commands/collab/team_commands.hpp"
#include "commands/collab_teams/collab_teams.hpp"
#include "commands/sequence/commands.hpp"
#include "commands/sequence/edit_sequence_body.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "commands/sequence_append.hpp"
#include "commands/describe_proxy.hpp"
#include "commands/media_bin_clipboard.hpp"
#include "commands/media_artwork.hpp"
#include "commands/media/color_interpret.hpp"
#include "commands/media/file_facts.hpp"
#include "commands/media/import/frame_extract.hpp"
#include "commands/media/describe.hpp"
#include "commands/media/generated_name.hpp"
#include "commands/media/image_sequence.hpp"
#include "commands/media/import_folder.hpp"
#include "commands/media/rename.hpp"
#include "commands/media/import/delete.hpp"
#include "commands/media/import/relink.hpp"
#include "commands/media/import/remove.hpp"
#include "commands/media_catalog.hpp"
#include "commands/native_drop_intake.hpp"
#include "commands/media/open_external.hpp"
#include "commands/media/pdf_pages.hpp"
#include "commands/media/text_file.hpp"
#include "commands/sequence/three_point_edit.hpp"
#include "commands/crash.hpp"
#include "commands/fonts.hpp"
#include "commands/history.hpp"
#include "commands/local_agent/generation_models.hpp"
#include "commands/export.hpp"
#include "commands/export_engine.hpp"
#include "commands/timeline_clip_render.hpp"
#include "commands/export_persistence.hpp"
#include "commands/lut.hpp"
#include "commands/media/probe.hpp"
#include "commands/metal_preview/caption_selection.hpp"
#include "commands/metal_preview/debug_surface.hpp"
#include "commands/metal_preview/detach.hpp"
#include "commands/metal_preview/lifecycle.hpp"
#include "commands/metal_preview/lifecycle_overlay.hpp"
#include "commands/metal_preview/program_live.hpp"
#include "commands/metal_preview/source.hpp"
#include "commands/notify.hpp"
#include "commands/otio.hpp"
#include "commands/project/workspace_detect.hpp"
#include "commands/media/folders.hpp"
#include "commands/media/import/commands.hpp"
#include "commands/media/import/timeline_tile.hpp"
#include "commands/preview/source.hpp"
#include "commands/project/convert.hpp"
#include "commands/project/convert_legacy_import.hpp"
#include "commands/project/file_move.hpp"
#include "commands/project_storage.hpp"
#include "commands/project/trash.hpp"
#include "commands/project/folder_actions.hpp"
#include "commands/project/media_paths.hpp"
#include "commands/project/bulk_migration.hpp"
#include "commands/project/corrupt_split_repair.hpp"
#include "commands/project/new_open.hpp"
#include "commands/project/onboarding_sample.hpp"
#include "commands/project_hub.hpp"
#include "commands/project/save.hpp"
#include "commands/project/project_location.hpp"
#include "commands/project/recent.hpp"
#include "commands/project_ops/save_copy.hpp"
#include "commands/project/new_managed_commands.hpp"
#include "commands/project/new_open_create.hpp"
#include "commands/perf.hpp"
#include "commands/server/account_service_commands.hpp"
#include "commands/server/feedback_commands.hpp"
#include "commands/server/sign_in_commands.hpp"
#include "commands/generation/generation_commands.hpp"
#include "commands/generation/session_commands.hpp"
#include "commands/server/text_audit_commands.hpp"
#include "commands/prompt_assets/prompt_assets.hpp"
#include "commands/creative_assets/creative_assets.hpp"
#include "commands/sgbridge/sgbridge.hpp"
#include "commands/agent_jobs/agent_jobs.hpp"
#include "commands/server/project_service_commands.hpp"
#include "commands/project/personal_sync.hpp"
#include "commands/project/server_commands.hpp"
#include "commands/project/import_command.hpp"
#include "commands/project/project_card_thumbnail.hpp"
#include "commands/project/watch.hpp"
#include "commands/project/describe_index.hpp"
#include "commands/project/import_copy.hpp"
#include "commands/project/media_reference.hpp"
#include "commands/project/relink.hpp"
#include "commands/project/scan.hpp"
#include "commands/project_ops/space_graph.hpp"
#include "commands/srt.hpp"
#include "commands/preview/capabilities.hpp"
#include "commands/preview/seek.hpp"
#include "commands/preview/native_drag.hpp"
#include "commands/auto_save/commands.hpp"
#include "commands/project_ops/close.hpp"
#include "commands/project_windows.hpp"
#include "commands/project_workspace_history.hpp"
#include "commands/project_workspace_history_draft.hpp"
#include "commands/scrub.hpp"
#include "commands/scrub_hot_ring.hpp"
#include "commands/scrub_scope.hpp"
#include "commands/source_scrub.hpp"
#include "commands/recommendation_frame.hpp"
#include "commands/video_card.hpp"
#include "commands/stt_audio.hpp"
#include "commands/warp_stabilizer.hpp"
#include "commands/waveform.hpp"
#include "commands/audio_proxy.hpp"
#include "commands/proxy/commands.hpp"
#include "commands/cache/commands.hpp"
#include "commands/cache/segment_status.hpp"
#include "commands/runtime_cache.hpp"
#include "commands/metal_preview/program/color_preview.hpp"
#include "commands/metal_preview/program/effect_preview.hpp"
#include "commands/metal_preview/program/playback/commands.hpp"
#include "commands/metal_preview/program/router.hpp"
#include "commands/metal_preview/program/spatial_preview.hpp"
#include "commands/metal_preview/scheduler_ipc.hpp"
#include "commands/metal_preview/surface_sync.hpp"
#include "commands/stt_mixdown.hpp"
#include "commands/system.hpp"
#include "commands/tavik_text.hpp"
#include "commands/thumbnail_read.hpp"
#include "commands/project/load_media_entry.hpp"
#include "commands/xmeml.hpp"
#include "commands/audio_peak.hpp"
#include "commands/loudness.hpp"
#include "commands/loudness_stream.hpp"
#include "commands/ffmpeg_guard.hpp"
#include "commands/timeline_extend_jobs.hpp"
#include "commands/v2v.hpp"
#include "commands/v2v_frames.hpp"
#include "commands/loudness_master.hpp"
#include "commands/text_measure.hpp"
#include "commands/update_lifecycle.hpp"
#include "commands/update_lifecycle_state.hpp"
#include "crash_marker/crash_marker.hpp"
#include "dev_qa.hpp"
#include "home_parked_project.hpp"
#include "graphic_edit.hpp"
#include "graphic_track.hpp"
#include "html_composition/engine.hpp"
#include "ipc/dispatch.hpp"
#include "launch_mode.hpp"
#include "overlay_composite.hpp"
#include "overlay_graphic.hpp"
#include "overlay_layer_place.hpp"
#include "panic.hpp"
#include "relocation.hpp"
#include "lut_presets.hpp"
#include "menu/mod.hpp"
#include "mlt_engine/gpu_choice.hpp"
#include "mlt_engine/playback_slot.hpp"
#include "commands/metal_preview/program/playback/cache/prefetch/render_ahead_app.hpp"
#include "platform/shell.hpp"
#include "preview/metal_preview_state.hpp"
#include "platform/shell_services.hpp"
#include "state/project_sessions.hpp"
#include "server/client.hpp"
#include "server/token_store.hpp"
#include "state/session_workspace.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"
#include "tavik/version.hpp"

namespace tavik {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::lib";

bool has_arg(std::span<const std::string> args, std::string_view wanted) {
    return std::ranges::find(args, wanted) != args.end();
}

// What the shell is given once, before the first window: the access rules
// resolved against the services' vocabulary, and the checked package
// information. Built from constants of the build only.
struct AppContext {
    app_handlers::PackageInfo package;
    std::shared_ptr<const app_handlers::AccessAuthority> access;
};

struct ContextJob {
    std::optional<AppContext> context;
    std::string failure;
};

void* build_context(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    try {
        auto package = app_handlers::package_info();
        if (!package) {
            job->failure = "the package version does not parse";
            return nullptr;
        }
        auto access = app_handlers::AccessAuthority::resolve(app_handlers::permission_vocabulary(),
                                                             app_handlers::window_capabilities());
        if (!access) {
            job->failure = access.error();
            return nullptr;
        }
        job->context = AppContext{
            *package, std::make_shared<const app_handlers::AccessAuthority>(std::move(*access))};
    } catch (const std::exception& e) {
        job->failure = e.what();
    }
    return nullptr;
}

// The context is built on a thread of its own with a large stack, as deep
// constant data may need; the start-up waits for it.
AppContext create_context() {
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &build_context, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                     job.failure.c_str());
        std::exit(101);
    }
    return std::move(*job.context);
}

// The setup hook: what needs the running application and its windows, in
// order. A fatal step ends the process here, before the first run event.
void setup(platform::Shell& shell) {
    if (auto done = app_setup::run_setup_hook(shell, app_setup::default_setup_services()); !done) {
        panic("setup failed: " + done.error().to_string());
    }
}

}  // namespace

void register_commands(ipc::CommandDispatcher& dispatcher) {
    app_handlers::register_window_commands(dispatcher);
    app_editor_activation::register_commands(dispatcher);
    using Register = Result<void> (*)(ipc::CommandDispatcher&);
    constexpr std::pair<std::string_view, Register> modules[] = {
        {"commands::project_windows", &commands::project_windows::register_commands},
        {"commands::update_lifecycle", &commands::update_lifecycle::register_commands},
        {"commands::analytics", &commands::analytics::register_commands},
        {"commands::crash", &commands::crash::register_commands},
        {"state::session_workspace", &state::session_workspace::register_commands},
        {"home_parked_project", &home_parked_project::register_commands},
        {"dev_qa", &dev_qa::register_commands},
        {"commands::metal_preview::source", &commands::metal_preview::source::register_commands},
        {"commands::metal_preview::program", &commands::metal_preview::program::register_commands},
        {"commands::metal_preview::program::playback", &commands::metal_preview::program::playback::register_commands},
        {"commands::metal_preview::scheduler_ipc", &commands::metal_preview::scheduler_ipc::register_commands},
        {"commands::metal_preview::lifecycle", &commands::metal_preview::lifecycle::register_commands},
        {"commands::metal_preview::lifecycle_overlay",
         &commands::metal_preview::lifecycle_overlay::register_commands},
        {"commands::metal_preview::detach", &commands::metal_preview::detach::register_commands},
        {"commands::metal_preview::surface_sync", &commands::metal_preview::surface_sync::register_commands},
        {"commands::metal_preview::debug_surface", &commands::metal_preview::debug_surface::register_commands},
        {"commands::metal_preview::caption_selection",
         &commands::metal_preview::caption_selection::register_commands},
        {"commands::metal_preview::program::color_preview",
         &commands::metal_preview::program::color_preview::register_commands},
        {"commands::metal_preview::program::router", &commands::metal_preview::program::router::register_commands},
        {"commands::metal_preview::program::spatial_preview",
         &commands::metal_preview::program::spatial_preview::register_commands},
        {"commands::metal_preview::program::effect_preview",
         &commands::metal_preview::program::effect_preview::register_commands},
        {"commands::preview::capabilities", &commands::preview::capabilities::register_commands},
        {"commands::preview::native_drag", &commands::preview::native_drag::register_commands},
        {"commands::preview::seek", &commands::preview::seek::register_commands},
        {"commands::scrub", &commands::scrub::register_commands},
        {"commands::scrub::scope", &commands::scrub::register_scope_commands},
        {"commands::source_scrub", &commands::source_scrub::register_commands},
        {"commands::video_card", &commands::video_card::register_commands},
        {"commands::recommendation_frame", &commands::recommendation_frame::register_commands},
        {"commands::stt_audio", &commands::stt_audio::register_commands},
        {"commands::warp_stabilizer", &commands::warp_stabilizer::register_commands},
        {"commands::stt_mixdown", &commands::stt_mixdown::register_commands},
        {"commands::waveform", &commands::waveform::register_commands},
        {"commands::audio_proxy", &commands::audio_proxy::register_commands},
        {"commands::proxy", &commands::proxy::register_commands},
        {"commands::timeline_clip_render", &commands::timeline_clip_render::register_commands},
        {"commands::runtime_cache", &commands::runtime_cache::register_commands},
        {"html_composition", &html_composition::register_commands},
        {"graphic_edit", &graphic_edit::register_commands},
        {"graphic_track", &graphic_track::register_commands},
        {"overlay_composite", &overlay_composite::register_overlay_composite_commands},
        {"overlay_graphic", &overlay_graphic::register_commands},
        {"overlay_layer", &overlay_layer::register_commands},
        {"commands::local_agent", &commands::local_agent::register_commands},
        {"commands::export", &commands::export_::register_commands},
        {"commands::export_persistence", &commands::export_persistence::register_commands},
        {"commands::lut", &commands::lut::register_lut_commands},
        {"commands::fonts", &commands::fonts::register_font_commands},
        {"commands::text_measure", &commands::text_measure::register_text_measure_commands},
        {"commands::caption", &commands::caption::register_commands},
        {"commands::perf", &commands::perf::register_commands},
        {"commands::project::server", &commands::project::register_server_commands},
        {"commands::server::config", &commands::register_server_config_commands},
        {"commands::server::reachability", &commands::register_server_reachability_commands},
        {"commands::avatar", &commands::avatar::register_commands},
        {"commands::admin", &commands::admin::register_commands},
        {"commands::server::feedback", &commands::register_feedback_commands},
        {"commands::server::account_services", &commands::register_account_service_commands},
        {"commands::server::sign_in", &commands::register_sign_in_commands},
        {"commands::collab", &commands::collab::register_commands},
        {"commands::collab::teams", &commands::collab::register_team_commands},
        {"commands::collab_teams", &commands::collab_teams::register_commands},
        {"commands::sgbridge", &commands::sgbridge::register_commands},
        {"commands::agent_jobs", &commands::agent_jobs::register_commands},
        {"commands::generation::sessions", &commands::generation::register_session_commands},
        {"commands::server::text_audit", &commands::register_text_audit_commands},
        {"commands::prompt_assets", &commands::prompt_assets::register_commands},
        {"commands::creative_assets", &commands::creative_assets::register_commands},
        {"commands::generation", &commands::generation::register_generation_commands},
        {"commands::server::project_services", &commands::register_project_service_commands},
        {"commands::project::personal_sync", &commands::project::personal_sync::register_personal_sync_commands},
        {"commands::system", &commands::system::register_commands},
        {"commands::notify", &commands::notify::register_commands},
        {"relocation", &relocation::register_commands},
        {"commands::sequence", &commands::sequence::register_commands},
        {"commands::sequence_edit", &commands::sequence::register_sequence_module},
        {"commands::sequence_undo", &commands::sequence_undo::register_commands},
        {"commands::sequence::three_point", &commands::sequence::register_three_point_commands},
        {"commands::srt", &commands::srt::register_commands},
        {"commands::sequence_append", &commands::sequence_append::register_commands},
        {"commands::media_bin_clipboard", &commands::media_bin_clipboard::register_commands},
        {"commands::media::import::frame_extract", &commands::media::import::register_frame_extract_commands},
        {"commands::media::file_facts", &commands::media::file_facts::register_commands},
        {"commands::media::color_interpret", &commands::media::color_interpret::register_commands},
        {"commands::media_artwork", &commands::media_artwork::register_commands},
        {"commands::media::image_sequence", &commands::media::image_sequence::register_commands},
        {"commands::media::import_folder", &commands::media::import_folder::register_commands},
        {"commands::media::rename", &commands::media::rename::register_commands},
        {"commands::media::describe", &commands::media::describe::register_commands},
        {"commands::media::generated_name", &commands::media::generated_name::register_commands},
        {"commands::media::import::remove", &commands::media::import::register_remove_commands},
        {"commands::media::import::delete", &commands::media::import::register_delete_commands},
        {"commands::media::import::relink", &commands::media::import::register_relink_commands},
        {"commands::native_drop_intake", &commands::native_drop_intake::register_commands},
        {"commands::describe_proxy", &commands::describe_proxy::register_commands},
        {"commands::media_catalog", &commands::media_catalog::register_commands},
        {"commands::media::text_file", &commands::media::text_file::register_commands},
        {"commands::media::open_external", &commands::media::open_external::register_commands},
        {"commands::media::pdf_pages", &commands::media::pdf_pages::register_commands},
        {"commands::media::import::commands", &commands::media::import::register_commands},
        {"commands::tavik_text", &commands::tavik_text::register_commands},
        {"commands::lint", &commands::tavik_text::register_lint_command},
        {"commands::project_workspace_history", &commands::project_workspace_history::register_commands},
        {"commands::project_workspace_history_draft", &commands::project_workspace_history_draft::register_commands},
        {"commands::xmeml", &commands::xmeml::register_commands},
        {"commands::otio", &commands::otio::register_commands},
        {"commands::project::workspace", &commands::project::register_workspace_commands},
        {"commands::project::open", &commands::project::register_open_commands},
        {"commands::project::bulk_migration", &commands::project::register_migration_commands},
        {"commands::project::corrupt_split_repair", &commands::project::register_repair_commands},
        {"commands::project::save", &commands::project::register_save_commands},
        {"commands::history", &commands::history::register_commands},
        {"commands::project::location", &commands::project::register_project_location_commands},
        {"commands::project::recent", &commands::project::register_recent_commands},
        {"commands::project_ops::save_copy", &commands::project_ops::register_save_copy_commands},
        {"commands::project::convert", &commands::project::register_convert_commands},
        {"commands::project::convert_legacy_import", &commands::project::register_convert_legacy_commands},
        {"commands::project::new_open_create", &commands::project::register_directory_creation_commands},
        {"commands::project::new_managed", &commands::project::register_managed_creation_commands},
        {"commands::project::team_creation", &commands::project::register_team_creation_commands},
        {"commands::project_ops::space_graph", &commands::project_ops::register_space_graph_commands},
        {"commands::project_hub", &commands::project_hub::register_commands},
        {"commands::project::onboarding_sample", &commands::project::register_onboarding_commands},
        {"commands::project_ops", &commands::project_ops::register_commands},
        {"commands::auto_save", &commands::auto_save::register_commands},
        {"commands::project::media_paths", &commands::project::register_media_paths_commands},
        {"commands::project::file_move", &commands::project::register_file_move_commands},
        {"commands::project_storage", &commands::project_storage::register_project_storage_commands},
        {"commands::project::trash", &commands::project::trash::register_trash_commands},
        {"commands::project::folder_actions", &commands::project::folder_actions::register_commands},
        {"commands::media::folders", &commands::media::folders::register_commands},
        {"commands::project::import", &commands::project::import::register_import_commands},
        {"commands::project::project_card_thumbnail",
         &commands::project::project_card_thumbnail::register_project_card_commands},
        {"commands::project::watch", &commands::project::register_watch_commands},
        {"commands::project::import_copy", &commands::project::import_copy::register_import_copy_commands},
        {"commands::project::describe_index", &commands::project::describe_index::register_describe_commands},
        {"commands::project::scan", &commands::project::scan::register_scan_commands},
        {"commands::project::media_reference",
         &commands::project::media_reference::register_media_reference_commands},
        {"commands::project::relink", &commands::project::relink::register_relink_commands},
        {"commands::thumbnail_read", &commands::project::register_thumbnail_read_commands},
        {"commands::project::load_media_entry", &commands::project::register_load_media_entry_commands},
        {"menu", &menu::register_commands},
        {"commands::audio_peak", &commands::audio_peak::register_commands},
        {"commands::loudness", &commands::loudness::register_commands},
        {"commands::loudness_stream", &commands::loudness_stream::register_commands},
        {"commands::ffmpeg_guard", &commands::ffmpeg_guard::register_commands},
        {"commands::timeline_extend_jobs", &commands::timeline_extend_jobs::register_commands},
        {"commands::v2v", &commands::v2v::register_commands},
        {"commands::v2v_frames", &commands::v2v::register_frame_commands},
        {"commands::loudness_master", &commands::loudness_master::register_commands},
        {"commands::cache::warming", &commands::cache::register_warming_commands},
        {"commands::cache::status", &commands::cache::status::register_commands},
        {"commands::media::import", &commands::media::import::register_timeline_tile_commands},
        {"commands::preview::source", &commands::preview::source::register_commands},
    };
    for (const auto& [module, register_module] : modules) {
        if (auto registered = register_module(dispatcher); !registered) {
            log::error(kLogTarget, "commands not registered",
                       {{"module", std::string(module)}, {"error", registered.error().to_string()}});
        }
    }
}

EntryMode entry_mode(std::span<const std::string> args) {
    if (has_arg(args, DREAMINA_MCP_STDIO_ARG)) return EntryMode::dreamina_mcp_stdio;
    if (has_arg(args, REMOVE_COMMAND_PATH_ARG)) return EntryMode::remove_command_path;
    return EntryMode::application;
}

int run_one_shot(EntryMode mode) {
    switch (mode) {
        case EntryMode::dreamina_mcp_stdio:
            std::fprintf(stderr,
                         "Dreamina MCP: the stdio MCP server is not available in this build: the "
                         "Dreamina tool integration is not built yet\n");
            return 1;
        case EntryMode::remove_command_path:
            std::fprintf(stderr,
                         "tavik command: removing the command link is not available in this "
                         "build: the command-line control endpoint is not built yet\n");
            return 1;
        case EntryMode::application:
            break;
    }
    return 0;
}

int run(std::vector<std::string> args, platform::RunApp run_app) {
    crash_marker::install_panic_hook();
    launch_mode::prepare_process(args);
    mlt_engine::prefer_cpu_without_gpu();

    // Without MLT there is nothing to render: a runtime that cannot start
    // ends the process.
    auto mlt_runtime = app_setup::create_mlt_runtime();
    if (!mlt_runtime) panic("failed to initialize required MLT runtime: " + mlt_runtime.error().message());
    commands::media::install_probe_runtime(*mlt_runtime);
    commands::export_engine::install();

    // The main window's state, for the untitled project; the registry of
    // window sessions is managed from the first set-up on.
    auto main_state = state::app::AppState::create(app_setup::untitled_project(), state::app::DEFAULT_UNDO_LIMIT);
    // The render sessions report to the first state's diagnostics registry,
    // which every later window shares.
    auto render_sessions = app_render_sessions::start_render_sessions(
        *mlt_runtime, *main_state->session.mlt_diagnostics, app_render_sessions::render_workers());
    auto sessions = std::make_shared<state::ProjectSessions>(std::move(main_state));

    // One application per user: a second launch hands over and ends here.
    auto dir = utils::runtime_dir();
    if (!dir) {
        std::fprintf(stderr, "tavik-app: no private runtime folder: %s\n", dir.error().to_string().c_str());
        return 1;
    }
    std::error_code cwd_error;
    platform::SecondLaunch self{args, std::filesystem::current_path(cwd_error)};
    auto instance = platform::SingleInstance::acquire(*dir, self);
    if (!instance) {
        std::fprintf(stderr, "tavik-app: %s\n", instance.error().to_string().c_str());
        return 1;
    }
    if (!*instance) {
        log::info(kLogTarget, "handed the launch over to the running instance");
        return 0;
    }

    auto server_client = server::TavikServerClient::create(server::ServerConfig{});
    if (!server_client) panic("failed to build tavik-server http client");
    auto shared_client = std::make_shared<server::TavikServerClient>(std::move(*server_client));

    const AppContext context = create_context();
    register_commands(ipc::dispatcher());
    // Only this instance runs now: no paste of a running one can be removed.
    commands::media_bin_clipboard::remove_earlier_pastes();

    platform::AppDefinition definition;
    definition.automation = has_arg(args, AUTOMATION_ARG);
    definition.args = std::move(args);
    // The window sessions and the server client are managed state before the
    // setup hook runs.
    definition.setup = [sessions = std::move(sessions), shared_client, runtime = *mlt_runtime,
                        render_sessions = std::move(render_sessions)](platform::Shell& shell) {
        // The runtime, then the five render sessions, come first.
        shell.managed().manage(std::make_shared<mlt::MltRuntime>(runtime));
        app_render_sessions::manage_render_sessions(shell.managed(), render_sessions);
        state::manage_project_sessions(shell.managed(), sessions);
        shell.managed().manage(app_handlers::make_project_windows(shell, sessions));
        // Launches for the command line record their windows here.
        shell.managed().manage(std::make_shared<control::ExternalSessions>());
        shell.managed().manage(shared_client);
        shell.managed().manage(commands::update_lifecycle::make_default_coordinator());
        // What a quit, an update hand-over and any other exit write to disk.
        shell.managed().manage(app_exit_persistence::make_exit_persistence(shell));
        shell.managed().manage(app_exit_persistence::make_durable_stores(shell));
        // Closing a project releases native playback through these two.
        shell.managed().manage(std::make_shared<preview::MetalPreviewState>());
        shell.managed().manage(std::make_shared<mlt_engine::PlaybackFrameCacheSlot>());
        shell.managed().manage(std::make_shared<commands::scrub_hot_ring::ScrubHotRing>());
        commands::metal_preview::program::playback::cache::prefetch::install_render_ahead(shell);
        setup(shell);
    };
    definition.on_run_event = &app_handlers::handle_run_event;
    definition.invoke = [](platform::Shell&, ipc::IpcCall call) { ipc::handle_call(std::move(call)); };
    definition.services = [access = context.access](platform::Shell& shell, std::string_view command,
                                                    const ipc::CallBody& body, std::string_view label) {
        return platform::call_shell_service(shell, *access, command, body, label);
    };
    definition.single_instance = std::move(*instance);
    definition.on_second_launch = [](platform::Shell& shell, const platform::SecondLaunch& launch) {
        launch_mode::on_second_launch(shell, launch.args, launch.working_dir);
    };
    return run_app(std::move(definition));
}

}  // namespace tavik
