#include "export/export_queue_source.hpp"

#include <algorithm>

#include "types/export/export_types.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::export_queue_source {

using types::project_model::ProjectId;

namespace {

runtime::Task<bool> holds_sequence(const std::shared_ptr<state::app::AppState>& state, const utils::Uuid& sequence_id) {
    auto project = co_await state->project.project.read();
    co_return std::ranges::any_of(project->sequences, [&](const auto& s) { return s.id == sequence_id; });
}

runtime::Task<std::optional<ProjectId>> current_project_id(const std::shared_ptr<state::app::AppState>& state) {
    auto id = co_await state->project.project_id.read();
    co_return *id;
}

}  // namespace

TavikError unavailable() { return error_kind::InvalidExportSettings{std::string(kUnavailableMessage)}; }

runtime::Task<Result<QueueJobSource>> job_source(std::shared_ptr<state::app::AppState> state, utils::Uuid item_id) {
    auto queue = co_await state->render.render_queue->lock();
    const export_types::RenderQueueItem* item = queue->find(item_id);
    if (item == nullptr) co_return std::unexpected(unavailable());
    QueueJobSource source{item->sequence_id, std::nullopt};
    if (auto found = queue->item_projects.find(item_id); found != queue->item_projects.end()) {
        source.project_id = found->second;
    }
    co_return source;
}

runtime::Task<Result<JobWindow>> resolve(const state::ProjectSessions& sessions, utils::Uuid item_id) {
    Result<QueueJobSource> source = co_await job_source(sessions.main()->shared_state(), item_id);
    if (!source) co_return std::unexpected(std::move(source.error()));
    std::optional<JobWindow> found;
    const std::vector<std::pair<std::string, state::ProjectSessions::Session>> windows = sessions.windows();
    for (const auto& [label, session] : windows) {
        std::shared_ptr<state::app::AppState> state = session->shared_state();
        if (source->project_id) {
            const std::optional<ProjectId> current = co_await current_project_id(state);
            if (!current || *current != *source->project_id) continue;
        }
        // Named results: GCC 12 mishandles co_await as an operand of "!" or a condition.
        const bool holds = co_await holds_sequence(state, source->sequence_id);
        if (!holds) continue;
        if (found) co_return std::unexpected(unavailable());
        found = JobWindow{std::move(state), session};
    }
    if (!found) co_return std::unexpected(unavailable());
    co_return std::move(*found);
}

runtime::Task<Result<std::optional<ProjectId>>> source_for_add(std::shared_ptr<state::app::AppState> state,
                                                              utils::Uuid sequence_id,
                                                              std::optional<utils::Uuid> source_item_id) {
    const bool holds = co_await holds_sequence(state, sequence_id);
    if (!holds) co_return std::unexpected(unavailable());
    const std::optional<ProjectId> current = co_await current_project_id(state);
    if (!source_item_id) co_return current;
    Result<QueueJobSource> source = co_await job_source(state, *source_item_id);
    if (!source) co_return std::unexpected(std::move(source.error()));
    if (source->sequence_id != sequence_id) co_return std::unexpected(unavailable());
    if (source->project_id && (!current || *current != *source->project_id)) co_return std::unexpected(unavailable());
    co_return current;
}

runtime::Task<Result<std::optional<ProjectId>>> validate(std::shared_ptr<state::app::AppState> state,
                                                        utils::Uuid item_id) {
    Result<QueueJobSource> source = co_await job_source(state, item_id);
    if (!source) co_return std::unexpected(std::move(source.error()));
    if (source->project_id) {
        const std::optional<ProjectId> current = co_await current_project_id(state);
        if (!current || *current != *source->project_id) co_return std::unexpected(unavailable());
    }
    co_return co_await source_for_add(std::move(state), source->sequence_id, std::nullopt);
}

}  // namespace tavik::commands::export_queue_source
