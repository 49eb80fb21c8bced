#include "setup_hook.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "commands/app_handlers/windows.hpp"
#include "state/app_lifecycle_log.hpp"
#include "commands/auto_save/auto_save_commands.hpp"
#include "commands/fonts.hpp"
#include "commands/project_windows.hpp"
#include "control/install.hpp"
#include "crash_marker/crash_marker.hpp"
#include "export_persistence.hpp"
#include "html_engine_host.hpp"
#include "platform/launch_mode.hpp"
#include "assets/lut_presets.hpp"
#include "media_audit.hpp"
#include "media_embeddings/background.hpp"
#include "menu/mod.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "base/panic.hpp"
#include "platform/shell.hpp"
#include "preview/window_setup.hpp"
#include "previz_scene/install.hpp"
#include "relocation.hpp"
#include "runtime/runtime.hpp"
#include "runtime_cache/maintenance.hpp"
#include "server/client.hpp"
#include "server/cookies.hpp"
#include "server/server_config.hpp"
#include "server/token_store.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik/version.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::app_setup {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::lib";

// A service whose module is not part of this build yet: the hook keeps its
// place in the order, and the module fills it when it lands.
void not_built(platform::Shell&) {}

// Managed before the hook runs (the start-up registers both); a missing one
// is a fault of the start-up.
server::TavikServerClient& server_client(platform::Shell& shell) {
    auto client = shell.managed().get<server::TavikServerClient>();
    if (!client) panic("the product-server client is not managed before setup");
    return *client;
}

std::shared_ptr<state::app::AppState> primary_state(platform::Shell& shell) {
    auto sessions = shell.managed().get<state::ProjectSessions>();
    if (!sessions) panic("the project sessions are not managed before setup");
    return sessions->main()->shared_state();
}

}  // namespace

SetupServices default_setup_services() {
    SetupServices s;
    s.cache_dir = [] { return utils::cache_dir(); };
    s.config_dir = [] { return utils::config_dir(); };
    s.start_warp_coordinator = [](platform::Shell& shell, const std::filesystem::path& dir) -> Result<void> {
        auto runtime = shell.managed().get<mlt::MltRuntime>();
        if (!runtime) return std::unexpected(TavikError::internal("the MLT runtime is not managed before setup"));
        auto coordinator = mlt_engine::WarpStabilizerAnalysisCoordinator::start(*runtime, dir);
        if (!coordinator) return std::unexpected(TavikError::internal(coordinator.error().message()));
        shell.managed().manage(std::move(*coordinator));
        return {};
    };
    s.check_relocation = [](platform::Shell& shell) { relocation::check_and_maybe_relocate(shell); };
    s.set_crash_marker_dir = [](platform::Shell&) { crash_marker::set_marker_dir(); };
    s.set_credential_dir = [](platform::Shell& shell) { server::token_store::set_credential_dir(&shell); };
    // The cache handle passes from its initialisation (step 5) to its
    // maintenance (step 13).
    auto runtime_cache = std::make_shared<std::optional<runtime_cache::CacheHandle>>();
    s.initialize_runtime_cache = [runtime_cache](platform::Shell&, const std::filesystem::path& settings) {
        *runtime_cache = runtime_cache::initialize(settings);
        return runtime_cache->has_value();
    };
    s.set_media_audit_dir = [](platform::Shell& shell) { media_audit::set_audit_dir(shell); };
    s.record_launch = [](platform::Shell&) {
        app_lifecycle_log::record("launch", std::string("version=") + kVersion);
    };
    s.log_translocation_status = [](platform::Shell&) { relocation::log_startup_status(); };
    s.set_lut_preset_dir = [](platform::Shell& shell) { lut_presets::set_preset_dir(shell); };
    s.install_launch_mode = [](platform::Shell& shell) { launch_mode::install(shell); };
    s.install_control_endpoint = [](platform::Shell& shell) { control::install(shell); };
    s.install_html_engine_host = [](platform::Shell& shell) { html_engine_host::install(shell); };
    s.start_runtime_cache_maintenance = [runtime_cache](platform::Shell&) {
        if (*runtime_cache) runtime_cache::Maintenance::start(**runtime_cache);
    };
    s.disable_seek_preroll = [](platform::Shell&) { mlt::set_seek_preroll_disabled(true); };
    s.install_local_project_catalog = [](platform::Shell& shell) {
        state::register_local_project_catalog(shell);
        // The main window holds the catalogue (the media bin saves through
        // the window's handle); windows made later take a clone of it. One
        // that failed to open is not kept, so a later recovery can be.
        auto catalog = state::LocalProjectCatalog::for_app(shell);
        if (catalog.available()) (void)primary_state(shell)->project.local_catalog.set(std::move(catalog));
    };
    s.setup_menu = [](platform::Shell& shell) { return menu::setup_menu(shell); };
    s.fix_process_start_time = [](platform::Shell&) {
        (void)commands::project_windows::process_started_at_ms();
    };
    s.restore_export_queue = [](platform::Shell& shell) {
        export_persistence::restore_on_startup(shell, primary_state(shell));
    };
    s.hydrate_auto_save_preferences = [](platform::Shell& shell) {
        return commands::auto_save::hydrate_auto_save_preferences(shell, primary_state(shell));
    };
    s.start_auto_save_loop = [](platform::Shell& shell) {
        commands::auto_save::start_auto_save_loop(shell, primary_state(shell));
    };
    s.start_media_embeddings = [](platform::Shell& shell) { media_embeddings::background::start(shell); };
    s.attach_server_client = [](platform::Shell& shell) { server_client(shell).attach_app_handle(&shell); };
    s.hydrate_server_cookies = [](platform::Shell& shell) { server::cookies::hydrate(&shell, *server_client(shell).cookie_jar()); };
    s.spawn_server_state_hydration = [](platform::Shell& shell) {
        // The copy shares the client's session, so the restored token is the
        // managed client's own.
        runtime::spawn(app_handlers::hydrate_server_state(
            std::make_shared<server::TavikServerClient>(server_client(shell))));
    };
    s.load_server_config = [](platform::Shell& shell) -> std::expected<SetupServices::ServerConfigUpdate, std::string> {
        auto loaded = server::ServerConfig::load(&shell);
        if (!loaded) return std::unexpected(loaded.error().to_string());
        return [&shell, config = std::move(*loaded)]() -> std::expected<void, std::string> {
            auto applied = runtime::block_on(server_client(shell).update_config(config));
            if (!applied) return std::unexpected(applied.error().to_string());
            return {};
        };
    };
    s.register_imported_fonts = [](platform::Shell&) { return commands::fonts::ensure_imported_fonts_registered(); };
    // The GTK shell attaches buttons, swipes and the wheel source to each
    // window as it makes it; there is no session-wide tap on Linux.
    s.install_mouse_nav_monitor = not_built;
    s.install_mouse_nav_tap = not_built;
    s.install_mouse_nav_action_shim = not_built;
    s.install_previz_scene = [](platform::Shell& shell) { previz_scene::install(shell); };
    s.install_scroll_source_shim = not_built;  // per window, as above
    s.apply_transparent_main_window = [](platform::Shell& shell) {
        return window_setup::apply_transparent_window(shell, "main");
    };
    s.launched_in_background = [](platform::Shell& shell) { return launch_mode::is_background(shell); };
    s.spawn_startup_reveal_fallback = [](platform::Shell& shell) {
        runtime::spawn(app_handlers::install_startup_reveal_fallback(shell));
    };
    return s;
}

Result<void> run_setup_hook(platform::Shell& shell, const SetupServices& s) {
    // 1. The warp-analysis cache: without it stabilisation cannot keep its
    // results, so the start-up ends here.
    std::filesystem::path warp_dir;
    if (const char* set = std::getenv(WARP_CACHE_DIR_ENV); set != nullptr && *set != '\0') {
        warp_dir = set;
    } else {
        auto cache = s.cache_dir();
        if (!cache) return std::unexpected(cache.error());
        warp_dir = *cache / WARP_CACHE_FOLDER;
    }
    // Private (0700): the cache holds analysis of the user's media.
    if (auto made = utils::ensure_private_dir(warp_dir); !made) return std::unexpected(made.error());
    if (auto started = s.start_warp_coordinator(shell, warp_dir); !started) return started;

    s.check_relocation(shell);           // 2
    s.set_crash_marker_dir(shell);       // 3
    s.set_credential_dir(shell);         // 4

    // 5. Without a configuration folder the runtime cache runs without its
    // maintenance.
    bool runtime_cache_kept = false;
    if (auto config = s.config_dir(); config) {
        runtime_cache_kept = s.initialize_runtime_cache(shell, *config / RUNTIME_CACHE_SETTINGS_FILE);
    } else {
        log::warn(kLogTarget, "runtime cache configuration path unavailable",
                  {{"error", config.error().to_string()}});
    }

    s.set_media_audit_dir(shell);        // 6
    s.record_launch(shell);              // 7
    s.log_translocation_status(shell);   // 8
    s.set_lut_preset_dir(shell);         // 9: before any render compile asks for a preset
    s.install_launch_mode(shell);        // 10: before the control endpoint can see a launch
    s.install_control_endpoint(shell);   // 11
    s.install_html_engine_host(shell);   // 12
    if (runtime_cache_kept) s.start_runtime_cache_maintenance(shell);  // 13
    s.disable_seek_preroll(shell);       // 14
    s.install_local_project_catalog(shell);  // 15

    // 16. A window without its menu bar is not an application.
    if (auto menu = s.setup_menu(shell); !menu) return menu;

    s.fix_process_start_time(shell);     // 17
    s.restore_export_queue(shell);       // 18
    if (auto hydrated = s.hydrate_auto_save_preferences(shell); !hydrated) {  // 19
        log::warn(kLogTarget, "autosave preference hydration failed: " + hydrated.error().to_string());
    }
    s.start_auto_save_loop(shell);       // 20
    s.start_media_embeddings(shell);     // 21

    // 22. The server client stays on its built-in defaults when the saved
    // settings cannot be read; the session hydration runs in every case.
    s.attach_server_client(shell);
    s.hydrate_server_cookies(shell);
    s.spawn_server_state_hydration(shell);
    if (auto update = s.load_server_config(shell); !update) {
        log::warn(kLogTarget, "server config load failed: " + update.error());
    } else if (auto applied = (*update)(); !applied) {
        log::warn(kLogTarget, "failed to hydrate server config: " + applied.error());
    }

    if (auto fonts = s.register_imported_fonts(shell); !fonts) {  // 23
        log::warn(kLogTarget, "imported font registration at startup failed: " + fonts.error().to_string());
    }

    s.install_mouse_nav_monitor(shell);  // 24
    s.install_mouse_nav_tap(shell);
    s.install_mouse_nav_action_shim(shell);
    s.install_previz_scene(shell);
    s.install_scroll_source_shim(shell);

    if (shell.has_window("main")) {      // 25
        if (auto transparent = s.apply_transparent_main_window(shell); !transparent) {
            log::warn(kLogTarget, "preview transparency setup failed: " + transparent.error().to_string());
        }
    } else {
        log::warn(kLogTarget, "preview transparency: 'main' window not found at setup");
    }

    // 26. A background launch waits for the user; nothing may reveal it.
    if (!s.launched_in_background(shell)) s.spawn_startup_reveal_fallback(shell);
    return {};
}

}  // namespace tavik::app_setup
