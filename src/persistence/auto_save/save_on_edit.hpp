#pragma once
// Save on edit: a task per editor window that saves the project 1.5 s after
// the latest edit (10 s after the first of a run of edits at most) while
// auto-save is on, and records a timeline checkpoint for the sync 80 ms after
// an edit (250 ms at most, again 1 s after a failure) whether or not it is.
// It ends when its wake channel closes (the window's loop was restarted) or
// the window is no longer open.
//
//   save_on_edit::spawn(app, state, std::move(channel.save_on_edit));

#include <functional>
#include <memory>
#include <optional>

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

namespace tavik::commands::auto_save::save_on_edit {

// What the task does when a deadline comes; the product saves through the
// project save and checkpoints through the sync's checkpoint.
struct Work {
    std::function<runtime::Task<Result<void>>()> save;
    std::function<runtime::Task<Result<void>>()> checkpoint;
    // Told the deadline of each wait before it starts, and told when the
    // task has ended. Tests follow the task through them.
    std::function<void(std::optional<AutoSaveClock::time_point>)> before_wait;
    std::function<void()> ended;
};

void spawn(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state, WakeReceiver receiver);

// The task with its work given; `sessions` (may be null) decides whether the
// window is still open.
void spawn_with(std::shared_ptr<state::app::AppState> state, WakeReceiver receiver, Work work,
                std::shared_ptr<const state::ProjectSessions> sessions);

}  // namespace tavik::commands::auto_save::save_on_edit
