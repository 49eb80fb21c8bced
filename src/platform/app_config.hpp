#pragma once
// The application configuration: identity, the two windows the shell creates
// at start, the pages' content-security policy, the `asset:` scope, the
// development server, packaging and the updater's settings.
//
// Every value is a constant of the build. Nothing here is read from a file or
// the environment, and nothing changes while the process runs. The Linux
// shell consumes the window settings, the policy, the scope and the package
// information; the rest (macOS packaging, window-button placement …) is kept
// as data so that it stays one declared record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavik::app_handlers {

// A parsed semantic version (major.minor.patch[-pre][+build]).
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // empty: no pre-release part
    std::string build;  // empty: no build metadata

    // Strict reading: three numbers without leading zeros, optional
    // "-pre" and "+build" of dot-separated [0-9A-Za-z-] identifiers.
    static std::optional<SemanticVersion> parse(std::string_view text);
    std::string to_string() const;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class Theme { Light, Dark };

// One window that the shell creates by itself when it starts.
struct WindowConfig {
    std::string_view label;
    std::string_view url;  // page inside the embedded web UI ("index.html")
    std::string_view title;
    LogicalSize inner_size;
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalSize> max_inner_size;  // none: no upper limit
    std::optional<LogicalPosition> position;    // none: the system places it
    bool center = false;
    bool create = true;    // created when the shell starts
    bool visible = false;  // shown later by the application
    bool transparent = false;  // window and page background
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    std::optional<LogicalPosition> window_buttons_position;  // from the top-left corner
    bool decorations = true;
    bool shadow = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;  // takes focus when created
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    // Without a saved frame, opens over its display's work area (the part
    // without panels and docks) rather than at `inner_size`.
    bool fill_work_area = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool accept_first_mouse = false;
    bool drag_drop_enabled = true;  // the shell reports file drops to the page
    BackgroundThrottling background_throttling = BackgroundThrottling::Throttle;
    bool allow_link_preview = true;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool javascript_disabled = false;
    std::optional<bool> devtools;  // none: the webview's own default
    std::optional<Theme> theme;    // none: follows the system
};

// The local-file scheme `asset:`. Patterns use `$APPCACHE` (the
// application's own cache folder) and `$CACHE` (the user's cache folder);
// `**` is any depth of folders and `*` any file name.
struct AssetProtocolConfig {
    bool enable = false;  // kept as data: serving does not consult it
    std::span<const std::string_view> allow;
    std::span<const std::string_view> deny;
    std::optional<bool> require_literal_leading_dot;  // none: not set
};

struct SecurityConfig {
    std::string_view csp;  // the one policy, used for development and release
    std::optional<std::string_view> dev_csp;  // none: `csp` serves both
    bool csp_modification_allowed = true;  // the shell adds nonces and hashes per page
    bool freeze_prototype = false;
    AssetProtocolConfig asset_protocol;
    std::span<const std::string_view> capabilities;  // empty: the access rules decide
};

struct BuildConfig {
    std::string_view dev_url;       // development server the pages load from
    std::string_view frontend_dist; // built page folder, relative to src/
    bool remove_unused_commands = false;
};

struct DmgLayout {
    LogicalSize window_size;
    LogicalPosition app_position;
    LogicalPosition applications_folder_position;
};

struct BundleConfig {
    bool active = true;
    std::string_view targets;  // "all": every format the platform offers
    bool create_updater_artifacts = true;
    std::span<const std::string_view> icons;
    std::string_view license_file;
    std::string_view macos_minimum_system_version;
    bool macos_hardened_runtime = true;
    DmgLayout macos_dmg;
};

// The window settings that hold for the whole application.
struct AppWindowSettings {
    bool macos_private_api = true;
    bool with_global_shell_api = false;  // the page imports what it uses
    bool tray_icon = false;
};

struct AppConfig {
    std::string_view product_name;     // also the main window's title
    std::string_view main_binary_name;
    std::string_view version;
    std::string_view identifier;       // reverse-domain application identifier
    std::span<const WindowConfig> windows;  // created at start, in this order
    AppWindowSettings app;
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;
    std::string_view updater_endpoint;  // with {{target}}, {{arch}}, {{current_version}}
    std::string_view updater_pubkey;    // base64 of a minisign public-key file
    std::string_view updater_windows_install_mode;
};

// The configuration of this build. Constant data, ready without start-up work.
const AppConfig& app_config();

// The window definition with that label, if the configuration has one.
const WindowConfig* find_window_config(std::string_view label);

// The services' settings as the shell hands them on: only the updater has
// any: {"updater": {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "passive"}}}.
nlohmann::json service_settings();

// The updater's release-feed URL for one target, architecture and version.
std::string updater_feed_url(std::string_view target, std::string_view arch,
                             std::string_view current_version);

// The words the updater uses for this machine (e.g. "linux", "x86_64").
std::string_view updater_target();
std::string_view updater_arch();

// Package information taken from the configuration. The product server's
// origins (api.tavik.app, *.tavik.app) are deployment settings held in the
// policy text and the updater endpoint.
struct PackageInfo {
    std::string_view name;
    SemanticVersion version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// Nothing when the version text does not parse: a fault of the build, which
// stops start-up where the application context is built.
std::optional<PackageInfo> package_info();

}  // namespace tavik::app_handlers
