#pragma once
// The one loop that waits for a server task to end: it looks at the record
// it holds, stops at a final status or once the time limit has passed, and
// otherwise sleeps and fetches the task again. A fetch that fails is logged
// ("task {} poll failed, polling on: {}") and the loop goes on with the
// record it had, so a passing network fault never ends a wait early. The
// server task is never cancelled here: a caller that stops waiting simply
// stops looking.

#include <chrono>
#include <functional>
#include <string>

#include "runtime/runtime.hpp"
#include "server/tasks_api.hpp"

namespace tavik::server::task_wait {

// Whether a task's status is one it never leaves: "completed", "failed" or
// "cancelled".
bool is_final(std::string_view status);

// One fetch of the task (the caller picks get_task or get_task_once).
using Fetch = std::function<tasks::Answer<TaskRecord>(std::string task_id)>;

struct Waited {
    TaskRecord record;   // the last record read
    bool ended = false;  // false: the limit passed first
};

// Waits from `first` (the record the creation returned), the clock starting
// now: every `interval` one fetch, until the record's status is final or
// more than `limit` has passed.
runtime::Task<Waited> until_ended(TaskRecord first, std::chrono::milliseconds limit,
                                  std::chrono::milliseconds interval, tasks::WaitClock clock, Fetch fetch);

}  // namespace tavik::server::task_wait
