#pragma once
// The commands the page follows a local generation task with: the task
// record (local_video_get_task), its result file (local_video_get_file_url
// for the window's project, local_video_resolve_result for a project whose
// root the page names), its progress as events (local_video_stream_task)
// and the tasks that fill given graph slots (local_video_find_correlated_tasks).
//
// Every read passes the read admission (local_video_read.hpp); the slot
// lookup runs between two strict scope captures instead. Every failure
// reaches the page as one English message.

#include <chrono>
#include <functional>

#include "base/error.hpp"
#include "commands/local_video_read.hpp"
#include "ipc/call.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::local_video_tasks {

// What the task reads stand on for one call: the scope's sources, the
// server client's side of the admission, and the pace of the waits.
struct TaskReadServices {
    local_video_context::ScopeSources sources;
    local_video_read::AdmissionServer server;
    local_video_read::AdmissionTiming timing;
    std::chrono::steady_clock::duration stream_interval = std::chrono::milliseconds(500);
};
using TaskReadServicesOf = std::function<local_video_context::Scoped<TaskReadServices>(const ipc::IpcCall&)>;

// The application's catalogue, identity and Team authority, and the managed
// server client (its failure names the `serverClient` argument).
TaskReadServicesOf app_task_read_services();

// local_video_get_task, local_video_get_file_url, local_video_resolve_result,
// local_video_stream_task, local_video_find_correlated_tasks,
// local_video_cancel_task.
Result<void> register_local_video_task_commands(ipc::CommandDispatcher& dispatcher, TaskReadServicesOf services);

}  // namespace tavik::commands::local_video_tasks
