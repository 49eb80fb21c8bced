#pragma once
// The auto-save loop of one editor window: every interval, with auto-save
// on, one tick under the window's lifecycle lock records a changed
// workspace's timeline in the catalogue ("timeline-autosaved") and runs the
// auto-save pass; a failed tick or a paused pass is logged and sent to every
// window as "auto-save-failed". `start_auto_save_loop` (commands.hpp) starts
// it beside the window's save-on-edit task.
//
//   auto result = co_await perform_auto_save_for_app(app, state);
//   co_await report_tick(app, state, result);

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "persistence/auto_save/pass.hpp"
#include "persistence/auto_save/timer_clock.hpp"
#include "persistence/auto_save/wake_channel.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSessions;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::auto_save {

inline constexpr std::string_view AUTO_SAVE_FAILED_EVENT = "auto-save-failed";
inline constexpr std::string_view kAutosavedTimelineReason = "timeline-autosaved";

// The payload of AUTO_SAVE_FAILED_EVENT.
struct AutoSaveFailure {
    bool paused = false;  // the pass paused; false: the tick failed
    std::string message;
    std::optional<std::string> project_path;  // null when the project has no path

    friend bool operator==(const AutoSaveFailure&, const AutoSaveFailure&) = default;
};

nlohmann::json auto_save_failure_json(const AutoSaveFailure& failure);

// One tick: the catalogue record of a changed workspace, then the pass.
runtime::Task<Result<AutoSaveOutcome>> perform_auto_save_for_app(platform::AppHandle& app,
                                                                 state::app::AppState& state);

// Logs and sends a failed tick or a pause; Saved and Skipped are silent. A
// pause is logged only when its message differs from the last one logged
// by any window's loop.
runtime::Task<void> report_tick(platform::AppHandle& app, state::app::AppState& state,
                                const Result<AutoSaveOutcome>& result);

// The loop's parts that tests replace: its tick, and hooks told the
// deadline of each wait and the loop's end.
struct LoopWork {
    std::function<runtime::Task<void>(std::shared_ptr<state::app::AppState>)> tick;
    std::function<void(AutoSaveClock::time_point)> before_wait;
    std::function<void()> ended;
};

// The loop task with its work given; `sessions` (may be null) decides
// whether the window is still open.
void spawn_auto_save_loop(std::shared_ptr<state::app::AppState> state, WakeReceiver receiver, LoopWork work,
                          std::shared_ptr<const state::ProjectSessions> sessions);

// Starts the save-on-edit task, installs the new wake sender in the window
// (ending the tasks of the one it replaces) and starts the loop.
void start_auto_save_loop_with(platform::AppHandle& app, const std::shared_ptr<state::app::AppState>& state,
                               LoopWork loop);

}  // namespace tavik::commands::auto_save
