#pragma once
// The application context: everything the desktop shell is given once at
// start-up, before the first window opens, and that never changes after:
// the configuration, the package information, the access authority (the
// permission vocabulary with the resolved window access rules), the embedded
// page files and the default window icon.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_handlers/access_rules.hpp"
#include "app_handlers/assets.hpp"
#include "platform/app_config.hpp"
#include "app_handlers/permissions.hpp"

namespace tavik::app_handlers {

// A window icon: 8-bit RGBA pixels, rows top to bottom.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

// The 32 × 32 icon kept in the program (4,096 bytes).
WindowIcon default_window_icon();

// How the page talks to the back end: directly (no isolation page between).
enum class PagePattern { Plain, Isolation };

struct AppContext {
    const AppConfig* config = nullptr;
    PackageInfo package_info;
    const PermissionVocabulary* permissions = nullptr;
    AccessAuthority access;
    EmbeddedAssets assets;
    WindowIcon default_window_icon;
    std::optional<WindowIcon> app_icon;   // none
    std::optional<WindowIcon> tray_icon;  // none
    PagePattern pattern = PagePattern::Plain;
    std::span<const std::string_view> service_init_scripts;  // none: the page imports what it uses
};

// Builds the context from the constants of the build and the embedded page
// files. A value that does not hold (a version that does not parse, a window
// pattern or asset scope pattern that is not understood, a development URL
// that does not parse, a permission that names nothing, a table without
// "/index.html") is a fault of the build; the text says which.
std::expected<AppContext, std::string> generate_context(EmbeddedAssets assets);

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it. Fails with "unable to create thread with 8MiB stack" when the
// thread cannot be started, or with generate_context's reason.
std::expected<std::unique_ptr<const AppContext>, std::string> generate_context_on_startup_thread(
    EmbeddedAssets assets);

// Start-up: builds the context from the compiled-in page files. On a fault
// it writes one line to standard error and ends the process with status
// 101 (or stops when the thread cannot be created); it returns only the
// finished context, which lives until the process ends.
const AppContext& load_app_context();

}  // namespace tavik::app_handlers
