#include "commands/local_video_stream.hpp"

#include <exception>
#include <utility>

#include "local_models/local_video_state.hpp"
#include "platform/app_handle.hpp"
#include "server/task_records.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::commands::local_video_stream {

namespace {

constexpr std::string_view kLocalStreamLog = "local_video_stream";

runtime::Task<void> run_local_task_cycles(const LocalTaskStream& stream) {
    for (;;) {
        const local_video_read::AdmissionTarget target = local_video_read::WindowTarget{stream.expected};
        auto* app = stream.app;
        auto* store = stream.store.get();
        const std::string& task_id = stream.task_id;
        auto read = [app, store, &task_id](const LocalVideoScope& scope) {
            return emit_task_progress(app, *store, task_id, scope);
        };
        auto cycle = co_await local_video_read::access(stream.window, stream.sources, stream.server, target, read,
                                                       stream.timing);
        if (!cycle) {
            log::info(kLocalStreamLog, "stream of " + task_id + " stopped: " + cycle.error());
            co_return;
        }
        if (cycle->second) co_return;
        co_await runtime::sleep_for(stream.interval);
    }
}

}  // namespace

bool is_final_status(std::string_view status) {
    return status == "completed" || status == "failed" || status == "cancelled";
}

Scoped<bool> emit_task_progress(platform::AppHandle* app, local_models::jobs::LocalJobStore& store,
                                std::string_view task_id, const LocalVideoScope& scope) {
    auto job = store.get_for_owners(task_id, scope.project_root, scope.accessible_owners);
    if (!job) return std::unexpected(std::move(job.error()));
    const auto& record = job->record;
    const bool final = is_final_status(record.status);
    if (app != nullptr) {
        const server::TaskProgressEvent progress{record.task_id,          record.status,     record.progress,
                                                 record.progress_message, record.result_url, record.error};
        if (auto payload = json::to_value(progress)) app->emit_all(server::kTaskProgressEvent, *payload);
        if (final) server::emit_done(app, record.task_id, record.status == "completed", record.error);
    }
    return final;
}

runtime::Task<void> follow_local_task(LocalTaskStream stream) {
    try {
        co_await run_local_task_cycles(stream);
    } catch (const std::exception& stopped) {
        log::warn(kLocalStreamLog, "stream of " + stream.task_id + " ended: " + stopped.what());
    }
    // Out of the registry whatever ended it, so the page can start it again.
    stream.state->end_stream(stream.task_id);
}

}  // namespace tavik::commands::local_video_stream
