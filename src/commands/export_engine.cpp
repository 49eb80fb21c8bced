#include "commands/export_engine.hpp"

#include <memory>
#include <utility>

#include "commands/export_queue_source.hpp"
#include "commands/export_validation.hpp"
#include "commands/export_worker.hpp"
#include "commands/warp_stabilizer.hpp"
#include "mlt_engine/export/prepare.hpp"
#include "mlt_engine/export/render_item.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::export_engine {

namespace ex = mlt_engine::export_;
using Coordinator = mlt_engine::WarpStabilizerAnalysisCoordinator;

namespace {

ex::WarpAnalysisState state_of(mlt_engine::WarpStabilizerAnalysisStatus::State state) {
    using S = mlt_engine::WarpStabilizerAnalysisStatus::State;
    switch (state) {
        case S::Queued: return ex::WarpAnalysisState::Queued;
        case S::Analyzing: return ex::WarpAnalysisState::Analyzing;
        case S::Ready: return ex::WarpAnalysisState::Ready;
        case S::Failed: return ex::WarpAnalysisState::Failed;
        case S::Cancelled: return ex::WarpAnalysisState::Cancelled;
    }
    return ex::WarpAnalysisState::Failed;
}

}  // namespace

ex::WarpAnalysisAccess warp_access(std::shared_ptr<Coordinator> coordinator) {
    ex::WarpAnalysisAccess warp;
    warp.registry_snapshot = [coordinator] {
        return coordinator ? coordinator->registry_snapshot() : mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry{};
    };
    warp.request = [coordinator](const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest& request)
        -> std::expected<void, std::string> {
        if (!coordinator)
            return std::unexpected(mlt_engine::WarpStabilizerAnalysisCoordinatorError::worker_stopped().message());
        auto requested = coordinator->request(request);
        if (!requested) return std::unexpected(requested.error().message());
        return {};
    };
    warp.status = [coordinator](const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest& request)
        -> std::optional<ex::WarpAnalysisStatus> {
        if (!coordinator) return std::nullopt;
        auto status = coordinator->status(request);
        if (!status) return std::nullopt;
        return ex::WarpAnalysisStatus{state_of(status->state), status->message};
    };
    warp.cancel = [coordinator](const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest& request) {
        if (coordinator) coordinator->cancel(request);
    };
    warp.reconcile_sequences = [coordinator](const std::vector<types::Sequence>& sequences) {
        if (coordinator) warp_stabilizer::reconcile_sequences(*coordinator, sequences);
    };
    return warp;
}

namespace {

ex::QueueAccess queue_access(std::shared_ptr<state::app::AppState> state, utils::Uuid item_id) {
    ex::QueueAccess queue;
    queue.validate_window = [state, item_id]() -> runtime::Task<Result<void>> {
        auto valid = co_await export_queue_source::validate(state, item_id);
        if (!valid) co_return std::unexpected(std::move(valid.error()));
        co_return Result<void>{};
    };
    queue.read_item = [state, item_id]() { return export_worker::read_queued_export(state, item_id); };
    queue.sanitize_output_path = [](const ex::QueuedExport& item) {
        return export_validation::sanitize_output_path(item.output_path, item.settings.video_codec, item.overwrite);
    };
    queue.record_output_path = [state, item_id](std::string path) {
        return export_worker::record_output_path(state, item_id, std::move(path));
    };
    queue.cancel_requested = [state]() { return export_worker::cancel_requested(state); };
    return queue;
}

runtime::Task<Result<export_worker::PreparedExport>> prepare(export_worker::PrepareRequest request) {
    ex::PrepareInputs inputs;
    inputs.state = request.state;
    inputs.queue = queue_access(request.state, request.item_id);
    inputs.warp = warp_access(request.app != nullptr ? request.app->managed().get<Coordinator>() : nullptr);
    inputs.emit = request.progress;
    inputs.cancel_flag = request.cancel_flag;
    auto prepared = co_await ex::prepare_render_plan(std::move(inputs));
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));

    export_worker::PreparedExport out;
    out.output_path = prepared->plan.output_path;
    out.image_sequence = prepared->plan.options.image_sequence_start.has_value();
    out.side_outputs = prepared->plan.side_outputs;
    out.overwrite = prepared->overwrite;
    out.caption_language = prepared->caption_language;
    auto plan = std::make_shared<ex::MltExportPlan>(std::move(prepared->plan));
    out.render = [plan, runtime = std::shared_ptr<const mlt::MltRuntime>(request.runtime),
                  diagnostics = std::shared_ptr<const mlt_engine::MltDiagnostics>(
                      request.state->session.mlt_diagnostics)](const export_worker::RenderTarget& target) {
        // The render runs once; the plan moves into it.
        return ex::render_item_task(
            {runtime, diagnostics, target.cancel_flag, std::move(*plan), target.target, target.progress});
    };
    co_return out;
}

}  // namespace

void install() { export_worker::install_export_engine(&prepare); }

}  // namespace tavik::commands::export_engine
