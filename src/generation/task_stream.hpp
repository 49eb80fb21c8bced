#pragma once
// Following one generation task for the page: its progress stream turned
// into "gen-task-progress" events and one "gen-task-done"; polling takes
// over when the stream breaks or ends without a final status.

#include <memory>
#include <string>

#include "runtime/runtime.hpp"
#include "server/tasks_api.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::generation {

// Runs until the page has heard the task's end (or a refusal of its stream).
runtime::Task<void> follow_task(platform::AppHandle* app, std::shared_ptr<const server::TavikServerClient> client,
                                std::string task_id, server::tasks::WaitClock clock);

}  // namespace tavik::commands::generation
