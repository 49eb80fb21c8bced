#include "commands/export_agent.hpp"

#include <system_error>
#include <utility>

#include "agent/tools/project_files.hpp"
#include "commands/export.hpp"
#include "commands/export_persistence.hpp"
#include "export/export_queue_source.hpp"
#include "export/export_validation.hpp"
#include "export/export_worker.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/log.hpp"

namespace tavik::commands::export_agent {

namespace {

using export_types::RenderQueueItem;
namespace rs = export_types::render_status;

constexpr std::string_view kAgentExportLog = "tavik_app_lib::commands::export_agent";

// The render of one agent job, detached from the tool call that queued it.
// Its outcome is visible only in the queue, its events and the queue file.
runtime::Task<void> render_agent_job(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                     utils::Uuid job_id) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    std::shared_ptr<mlt::MltRuntime> mlt_runtime = app->managed().get<mlt::MltRuntime>();
    {
        auto queue = co_await state->render.render_queue->lock();
        if (RenderQueueItem* item = queue->find(job_id)) item->status = rs::Rendering{0.0F};
    }
    auto announcing = export_worker::emit_queue_status(app, state);
    co_await std::move(announcing);
    export_worker::RenderItemRequest request{app, state, state, job_id, 0, 1, std::move(mlt_runtime)};
    auto rendering = export_worker::run_render_item(std::move(request));
    Result<void> outcome = co_await std::move(rendering);
    auto recording = export_::record_result(state, job_id, outcome);
    co_await std::move(recording);
    {
        auto queue = co_await state->render.render_queue->lock();
        queue->is_running = false;
        queue->cancel_flag.reset();
    }
    auto announcing_end = export_worker::emit_queue_status(app, state);
    co_await std::move(announcing_end);
    auto saving = export_persistence::save_render_queue(app, state);
    Result<void> saved = co_await std::move(saving);
    if (!saved) {
        log::warn(kAgentExportLog, "Agent export finished but queue persistence failed",
                  {{"error", saved.error().to_string()}});
    }
}

bool busy(const export_types::RenderQueueState& queue) {
    if (queue.is_running) return true;
    for (const RenderQueueItem& item : queue.items) {
        if (export_types::is_pending(item.status) || export_types::is_rendering(item.status)) return true;
    }
    return false;
}

}  // namespace

std::expected<void, TavikError> ensure_output_dir(const std::filesystem::path& output_path) {
    const std::filesystem::path parent = output_path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
        return std::unexpected(TavikError(error_kind::InvalidExportSettings{
            "Cannot create output directory " + parent.string() + ": " + ec.message()}));
    }
    return {};
}

// One refusal for every agent tool, so the agent reads them all alike.
TavikError rejected(std::string message) { return agent_tools::project_files::rejected(std::move(message)); }

runtime::Task<Result<void>> require_sequence(state::app::AppState& state, utils::Uuid sequence_id) {
    auto project = co_await state.project.project.read();
    for (const types::Sequence& sequence : project->sequences) {
        if (sequence.id == sequence_id) co_return Result<void>();
    }
    co_return std::unexpected(rejected("export sequence does not belong to the current Project"));
}

runtime::Task<Result<RenderQueueItem>> start(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                             AgentExport job) {
    // Held while the job is added, so that a save, an open or a restore of
    // the project does not interleave with it; released before the render.
    state::LifecycleGuard lifecycle = co_await state->project.lifecycle->lock();

    Result<std::filesystem::path> queue_file = export_persistence::queue_path();
    if (!queue_file) co_return std::unexpected(std::move(queue_file.error()));
    auto loading = export_persistence::load_render_queue_from(*queue_file, state);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));

    auto requiring = require_sequence(*state, job.sequence_id);
    Result<void> owned = co_await std::move(requiring);
    if (!owned) co_return std::unexpected(std::move(owned.error()));

    std::optional<RenderQueueItem> existing;
    {
        auto queue = co_await state->render.render_queue->lock();
        if (RenderQueueItem* found = queue->find(job.job_id)) existing = *found;
    }
    if (existing) {
        auto sourcing = export_queue_source::source_for_add(state, job.sequence_id, std::nullopt);
        auto source = co_await std::move(sourcing);
        if (!source) co_return std::unexpected(std::move(source.error()));
        if (existing->sequence_id != job.sequence_id) {
            co_return std::unexpected(rejected("request_id already belongs to another sequence"));
        }
        co_return std::move(*existing);
    }

    const std::filesystem::path given(job.output_path);
    if (!given.is_absolute() || job.output_path.size() > kMaxOutputPathBytes) {
        co_return std::unexpected(rejected("export requires an absolute output_path of at most 2048 bytes"));
    }
    if (auto valid = job.settings.validate(); !valid) {
        co_return std::unexpected(TavikError(error_kind::InvalidExportSettings{valid.error()}));
    }
    std::string resolved =
        export_validation::sanitize_output_path(job.output_path, job.settings.video_codec, /*overwrite=*/false);
    if (resolved.size() > kMaxOutputPathBytes) {
        co_return std::unexpected(rejected("resolved export path exceeds 2048 bytes"));
    }
    if (auto made = ensure_output_dir(resolved); !made) co_return std::unexpected(std::move(made.error()));
    if (auto checked = export_validation::validate_output_path(resolved); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    if (!app.managed().get<mlt::MltRuntime>()) co_return std::unexpected(rejected("native MLT runtime is unavailable"));
    std::shared_ptr<state::ProjectSessions> sessions = app.managed().get<state::ProjectSessions>();
    std::shared_ptr<state::ProjectSession> session = sessions ? sessions->session_of(*state) : nullptr;
    if (!session) co_return std::unexpected(rejected("export lost its project session"));
    auto recording_source = export_queue_source::source_for_add(state, job.sequence_id, std::nullopt);
    auto project_id = co_await std::move(recording_source);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));

    RenderQueueItem item{job.job_id, job.sequence_id, std::move(resolved), std::move(job.settings),
                         rs::Rendering{0.0F}, false, std::nullopt, std::nullopt};
    {
        auto queue = co_await state->render.render_queue->lock();
        // A call with the same request_id that got here first.
        if (RenderQueueItem* raced = queue->find(job.job_id)) co_return *raced;
        if (busy(*queue)) {
            co_return std::unexpected(
                rejected("render queue is busy; inspect or finish its existing jobs before exporting"));
        }
        queue->items.push_back(item);
        if (*project_id) queue->item_projects.insert_or_assign(item.id, **project_id);
        queue->is_running = true;
        queue->cancel_requested = false;
    }
    auto persisting = export_persistence::save_render_queue(&app, state);
    Result<void> saved = co_await std::move(persisting);
    if (!saved) {
        auto queue = co_await state->render.render_queue->lock();
        std::erase_if(queue->items, [&](const RenderQueueItem& queued) { return queued.id == item.id; });
        queue->item_projects.erase(item.id);
        queue->is_running = false;
        co_return std::unexpected(std::move(saved.error()));
    }
    runtime::spawn(render_agent_job(&app, std::move(session), item.id));
    co_return item;
}

std::optional<RenderQueueItem> status_from(const std::filesystem::path& queue_file, const utils::Uuid& job_id) {
    return export_persistence::persisted_item(queue_file, job_id);
}

runtime::Task<Result<std::optional<RenderQueueItem>>> status(std::shared_ptr<state::app::AppState> state,
                                                              utils::Uuid job_id) {
    Result<std::filesystem::path> queue_file = export_persistence::queue_path();
    std::optional<RenderQueueItem> live;
    {
        auto queue = co_await state->render.render_queue->lock();
        if (RenderQueueItem* found = queue->find(job_id)) live = *found;
    }
    if (live) {
        auto validating = export_queue_source::validate(state, job_id);
        auto valid = co_await std::move(validating);
        if (!valid) co_return std::unexpected(std::move(valid.error()));
        co_return live;
    }
    if (!queue_file) co_return std::optional<RenderQueueItem>();
    std::filesystem::path file = *queue_file;
    auto reading = runtime::spawn_blocking([file, job_id] { return status_from(file, job_id); });
    std::optional<RenderQueueItem> stored = co_await std::move(reading);
    co_return stored;
}

}  // namespace tavik::commands::export_agent
