#pragma once
// A local task's progress as the page follows it: one stream per task id,
// re-admitted every cycle, that tells every window "gen-task-progress" from
// the journal entry and, once the task has ended, "gen-task-done".
//
// Each cycle passes the read admission again with the scope the stream
// began with, so a stream stops, silently, as soon as the window's project,
// its binding, the account or the server no longer match; the page starts
// a new one from a window of the task's project.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "commands/local_video_read.hpp"
#include "local_models/jobs.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::local_models {
class LocalVideoState;
}

namespace tavik::commands::local_video_stream {

using local_video_context::LocalVideoScope;
using local_video_context::Scoped;

// "completed", "failed", "cancelled".
bool is_final_status(std::string_view status);

// The task as the scope may read it, told to every window as
// "gen-task-progress", and "gen-task-done" when it has ended; answers
// whether it has. A failed emit is ignored.
Scoped<bool> emit_task_progress(platform::AppHandle* app, local_models::jobs::LocalJobStore& store,
                                std::string_view task_id, const LocalVideoScope& scope);

struct LocalTaskStream {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::ProjectSession> window;
    std::shared_ptr<local_models::LocalVideoState> state;  // its registry holds the task id
    std::shared_ptr<local_models::jobs::LocalJobStore> store;
    local_video_context::ScopeSources sources;
    local_video_read::AdmissionServer server;
    local_video_read::AdmissionTiming timing;
    std::chrono::steady_clock::duration interval = std::chrono::milliseconds(500);
    std::string task_id;
    LocalVideoScope expected;  // the scope the starting command was admitted with
};

// Runs the cycles until the task ends or a cycle is refused, then takes the
// task id out of the state's stream registry. The first cycle runs at once.
runtime::Task<void> follow_local_task(LocalTaskStream stream);

}  // namespace tavik::commands::local_video_stream
