#pragma once
// Auto-save preferences and status as the page sees them, and the hooks that
// window set-up calls: hydrate the saved preferences, then start the loop.
//
//   get_auto_save_status(session)            the calling window's AutoSaveStatus
//   set_auto_save_enabled(app, session, on)  write the file, apply to every window
//   set_auto_save_interval(app, session, s)  the same for the interval (60..3600)
//   check_autosave_recovery(session)         the recovery offer, or null
//   dismiss_autosave_recovery(session)       decline it
//   recover_from_autosave(app, session, p)   take it: the recovered project
//   register_commands(dispatcher)            binds the six commands

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
class ProjectSessions;
struct AutoSavePreferences;
namespace app {
class AppState;
}
}  // namespace tavik::state

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::auto_save {

struct AutosaveRecoveryInfo;

struct AutoSaveStatus {
    bool enabled = true;
    std::uint64_t interval_secs = 300;
    // RFC 3339 in UTC with the offset written "+00:00".
    std::optional<std::string> last_saved_at;
    bool is_dirty = false;

    friend bool operator==(const AutoSaveStatus&, const AutoSaveStatus&) = default;
};

// Loads autosave.json into the window's state. Set-up logs a failure and goes
// on with the values the state had.
Result<void> hydrate_auto_save_preferences(platform::AppHandle& app,
                                           const std::shared_ptr<state::app::AppState>& state);

// Starts the window's auto-save loop and save-on-edit task; a second call
// for the same state ends the tasks the first one started. Returns at once.
void start_auto_save_loop(platform::AppHandle& app, const std::shared_ptr<state::app::AppState>& state);

runtime::Task<AutoSaveStatus> get_auto_save_status_impl(state::app::AppState& state);

// Puts both values into every open window (the main one first) and wakes
// their loops.
runtime::Task<void> apply_auto_save_preference(const state::ProjectSessions& sessions,
                                               std::uint64_t interval_secs, bool enabled);

runtime::Task<Result<AutoSaveStatus>> get_auto_save_status(std::shared_ptr<state::ProjectSession> session);
runtime::Task<Result<AutoSaveStatus>> set_auto_save_enabled(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            bool enabled);
runtime::Task<Result<AutoSaveStatus>> set_auto_save_interval(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session,
                                                             std::uint64_t interval_secs);

runtime::Task<Result<std::optional<AutosaveRecoveryInfo>>> check_autosave_recovery(
    std::shared_ptr<state::ProjectSession> session);
runtime::Task<Result<void>> dismiss_autosave_recovery(std::shared_ptr<state::ProjectSession> session);
runtime::Task<Result<types::ProjectState>> recover_from_autosave(platform::AppHandle* app,
                                                                 std::shared_ptr<state::ProjectSession> session,
                                                                 std::string autosave_path);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::auto_save
