#pragma once
// The setup hook: every service that needs the running application, installed
// once, on the main thread, in one fixed order, before the first run event.
//
// Each call the hook makes into another module is a named hook in
// `SetupServices`, so the order, the two fatal steps and the conditional
// steps can be checked with recording stand-ins. `default_setup_services`
// binds the real modules; a module that does not exist yet is bound to a
// hook that does nothing, under the name that module will fill.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace tavik::platform {
class Shell;
}

namespace tavik::app_setup {

inline constexpr const char* WARP_CACHE_DIR_ENV = "TAVIK_MLT_WARP_CACHE_DIR";
inline constexpr const char* WARP_CACHE_FOLDER = "warp-stabilizer-v2";
inline constexpr const char* RUNTIME_CACHE_SETTINGS_FILE = "runtime-cache.json";

using Step = std::function<void(platform::Shell&)>;
using FallibleStep = std::function<Result<void>(platform::Shell&)>;

struct SetupServices {
    // Where the application's cache and configuration folders come from.
    std::function<Result<std::filesystem::path>()> cache_dir;
    std::function<Result<std::filesystem::path>()> config_dir;

    // Starts the warp-analysis coordinator on the cache folder and registers
    // it as managed state; a failure ends the start-up.
    std::function<Result<void>(platform::Shell&, const std::filesystem::path&)> start_warp_coordinator;
    Step check_relocation;
    Step set_crash_marker_dir;
    Step set_credential_dir;
    // Opens the runtime cache with its settings file; true when a cache
    // handle was kept (its maintenance starts later).
    std::function<bool(platform::Shell&, const std::filesystem::path&)> initialize_runtime_cache;
    Step set_media_audit_dir;
    Step record_launch;
    Step log_translocation_status;
    Step set_lut_preset_dir;
    Step install_launch_mode;
    Step install_control_endpoint;
    Step install_html_engine_host;
    Step start_runtime_cache_maintenance;
    Step disable_seek_preroll;
    Step install_local_project_catalog;
    FallibleStep setup_menu;
    Step fix_process_start_time;
    Step restore_export_queue;
    FallibleStep hydrate_auto_save_preferences;
    Step start_auto_save_loop;
    Step start_media_embeddings;

    // The product-server session: attach the application, load the saved
    // cookies, start the server-state hydration (not awaited), then load the
    // saved settings. A successful load answers the update that brings the
    // client to them; the hook runs it to completion. Failures are the
    // server client's own texts, logged as they are.
    Step attach_server_client;
    Step hydrate_server_cookies;
    Step spawn_server_state_hydration;
    using ServerConfigUpdate = std::function<std::expected<void, std::string>()>;
    std::function<std::expected<ServerConfigUpdate, std::string>(platform::Shell&)> load_server_config;

    FallibleStep register_imported_fonts;
    Step install_mouse_nav_monitor;
    Step install_mouse_nav_tap;
    Step install_mouse_nav_action_shim;
    Step install_previz_scene;
    Step install_scroll_source_shim;
    // Makes the main window's background transparent for the preview.
    FallibleStep apply_transparent_main_window;
    std::function<bool(platform::Shell&)> launched_in_background;
    Step spawn_startup_reveal_fallback;
};

// The real modules, and do-nothing hooks for those not built yet.
SetupServices default_setup_services();

// Runs the steps in order. Only the warp-cache steps and the menu bar are
// fatal: their error is returned at once and no later step runs. Every other
// failure is logged and the start-up goes on.
Result<void> run_setup_hook(platform::Shell& shell, const SetupServices& services);

}  // namespace tavik::app_setup
