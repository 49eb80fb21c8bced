#pragma once
// Moving the application into the system's applications folder. Linux
// installs have no application bundle to move, so this module is a
// documented no-op: the start-up check does nothing, the page is told never
// to offer the move, and a move it asks for anyway is refused.

#include <expected>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}

namespace tavik::relocation {

inline constexpr const char* NO_BUNDLE = "could not resolve the running .app bundle path";

struct RelocationStatus {
    bool should_relocate = false;
    std::optional<std::string> reason;
    std::optional<std::string> bundle_path;
};
enum class RelocationOutcome { relaunching, launched_existing };

// The start-up check: there is no bundle whose location could be unstable,
// so it stops at once: no prompt, no thread, nothing reported.
void check_and_maybe_relocate(platform::AppHandle& app);
// The start-up warning about a temporary location: never logged.
void log_startup_status();

// Never relocate: {"shouldRelocate":false,"reason":null,"bundlePath":null}.
RelocationStatus relocation_status();
// Always refused with NO_BUNDLE.
std::expected<RelocationOutcome, std::string> relocate_to_applications();

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::relocation
