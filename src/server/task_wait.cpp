#include "server/task_wait.hpp"

#include <utility>

#include "utils/log.hpp"

namespace tavik::server::task_wait {

bool is_final(std::string_view status) {
    return status == "completed" || status == "failed" || status == "cancelled";
}

runtime::Task<Waited> until_ended(TaskRecord first, std::chrono::milliseconds limit,
                                  std::chrono::milliseconds interval, tasks::WaitClock clock, Fetch fetch) {
    const auto began = clock.now();
    Waited waited{std::move(first), false};
    for (;;) {
        if (is_final(waited.record.status)) {
            waited.ended = true;
            co_return waited;
        }
        if (clock.now() - began > limit) co_return waited;
        auto sleeping = clock.sleep(interval);
        co_await std::move(sleeping);
        auto fetching = fetch(waited.record.task_id);
        auto fetched = co_await std::move(fetching);
        if (fetched) {
            waited.record = std::move(*fetched);
        } else {
            log::warn("task_wait",
                      "task " + waited.record.task_id + " poll failed, polling on: " + fetched.error().to_string(),
                      {{"task_id", waited.record.task_id}, {"error", fetched.error().to_string()}});
        }
    }
}

}  // namespace tavik::server::task_wait
