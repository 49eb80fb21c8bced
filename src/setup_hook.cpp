#include "setup_hook.hpp"

#include <cstdlib>
#include <string>


#include "app_handlers/windows.hpp"
#include "app_lifecycle_log.hpp"
#include "commands/fonts.hpp"
#include "commands/project_windows.hpp"
#include "crash_marker/crash_marker.hpp"
#include "launch_mode.hpp"
#include "lut_presets.hpp"
#include "menu/mod.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"
#include "tavik/version.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::app_setup {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::lib";

// A service whose module is not part of this build yet: the hook keeps its
// place in the order, and the module fills it when it lands.
void not_built(platform::Shell&) {}
Result<void> not_built_ok(platform::Shell&) { return {}; }

}  // namespace

SetupServices default_setup_services() {
    SetupServices s;
    s.cache_dir = [] { return utils::cache_dir(); };
    s.config_dir = [] { return utils::config_dir(); };
    // The warp-analysis worker is not built yet; its folder is made all the same.
    s.start_warp_coordinator = [](platform::Shell&, const std::filesystem::path&) -> Result<void> { return {}; };
    s.check_relocation = not_built;  // no bundles to move on Linux
    s.set_crash_marker_dir = [](platform::Shell&) { crash_marker::set_marker_dir(); };
    s.set_credential_dir = not_built;
    s.initialize_runtime_cache = [](platform::Shell&, const std::filesystem::path&) { return false; };
    s.set_media_audit_dir = not_built;
    s.record_launch = [](platform::Shell&) {
        app_lifecycle_log::record("launch", std::string("version=") + kVersion);
    };
    s.log_translocation_status = not_built;
    s.set_lut_preset_dir = [](platform::Shell& shell) { lut_presets::set_preset_dir(shell); };
    s.install_launch_mode = [](platform::Shell& shell) { launch_mode::install(shell); };
    s.install_control_endpoint = not_built;
    s.install_html_engine_host = not_built;
    s.start_runtime_cache_maintenance = not_built;
    s.disable_seek_preroll = not_built;
    s.install_local_project_catalog = [](platform::Shell& shell) { state::register_local_project_catalog(shell); };
    s.setup_menu = [](platform::Shell& shell) { return menu::setup_menu(shell); };
    s.fix_process_start_time = [](platform::Shell&) {
        (void)commands::project_windows::process_started_at_ms();
    };
    s.restore_export_queue = not_built;
    s.hydrate_auto_save_preferences = not_built_ok;
    s.start_auto_save_loop = not_built;
    s.start_media_embeddings = not_built;
    s.attach_server_client = not_built;
    s.hydrate_server_cookies = not_built;
    s.spawn_server_state_hydration = not_built;
    s.load_server_config = [](platform::Shell&) -> Result<std::function<Result<void>()>> {
        return std::function<Result<void>()>([]() -> Result<void> { return {}; });
    };
    s.register_imported_fonts = [](platform::Shell&) { return commands::fonts::ensure_imported_fonts_registered(); };
    // The GTK shell attaches buttons, swipes and the wheel source to each
    // window as it makes it; there is no session-wide tap on Linux.
    s.install_mouse_nav_monitor = not_built;
    s.install_mouse_nav_tap = not_built;
    s.install_mouse_nav_action_shim = not_built;
    s.install_previz_scene = not_built;
    s.install_scroll_source_shim = not_built;  // per window, as above
    s.apply_transparent_main_window = not_built_ok;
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
        log::warn(kLogTarget, "server config load failed: " + update.error().to_string());
    } else if (auto applied = (*update)(); !applied) {
        log::warn(kLogTarget, "failed to hydrate server config: " + applied.error().to_string());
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
