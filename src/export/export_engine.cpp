#include "export/export_engine.hpp"

#include <memory>
#include <utility>

#include "export/export_queue_source.hpp"
#include "export/export_validation.hpp"
#include "export/export_worker.hpp"
#include "commands/warp_stabilizer.hpp"
#include "mlt_engine/export/prepare.hpp"
#include "mlt_engine/export/render_item.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/managed.hpp"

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

CoordinatorWarpAccess::CoordinatorWarpAccess(std::shared_ptr<Coordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry CoordinatorWarpAccess::registry_snapshot() const {
    return coordinator_ ? coordinator_->registry_snapshot() : mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry{};
}

std::expected<void, std::string> CoordinatorWarpAccess::request(
    const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest& request) const {
    if (!coordinator_) return std::unexpected(mlt_engine::WarpStabilizerAnalysisCoordinatorError::worker_stopped().message());
    auto requested = coordinator_->request(request);
    if (!requested) return std::unexpected(requested.error().message());
    return {};
}

std::optional<ex::WarpAnalysisStatus> CoordinatorWarpAccess::status(
    const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest& request) const {
    if (!coordinator_) return std::nullopt;
    auto status = coordinator_->status(request);
    if (!status) return std::nullopt;
    return ex::WarpAnalysisStatus{state_of(status->state), status->message};
}

void CoordinatorWarpAccess::cancel(const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest& request) const {
    if (coordinator_) coordinator_->cancel(request);
}

void CoordinatorWarpAccess::reconcile_sequences(const std::vector<types::Sequence>& sequences) const {
    if (coordinator_) warp_stabilizer::reconcile_sequences(*coordinator_, sequences);
}

CoordinatorWarpAccess warp_access(std::shared_ptr<Coordinator> coordinator) {
    return CoordinatorWarpAccess(std::move(coordinator));
}

namespace {

// The queue item that the worker renders, read and written under the
// queue's own lock.
class WorkerQueue final : public ex::QueueAccess {
public:
    WorkerQueue(std::shared_ptr<state::app::AppState> state, utils::Uuid item_id)
        : state_(std::move(state)), item_id_(item_id) {}

    runtime::Task<Result<void>> validate_window() const override {
        auto valid = co_await export_queue_source::validate(state_, item_id_);
        if (!valid) co_return std::unexpected(std::move(valid.error()));
        co_return Result<void>{};
    }
    runtime::Task<std::optional<ex::QueuedExport>> read_item() const override {
        return export_worker::read_queued_export(state_, item_id_);
    }
    std::string sanitize_output_path(const ex::QueuedExport& item) const override {
        return export_validation::sanitize_output_path(item.output_path, item.settings.video_codec, item.overwrite);
    }
    runtime::Task<void> record_output_path(std::string path) const override {
        return export_worker::record_output_path(state_, item_id_, std::move(path));
    }
    runtime::Task<bool> cancel_requested() const override { return export_worker::cancel_requested(state_); }

private:
    std::shared_ptr<state::app::AppState> state_;
    utils::Uuid item_id_;
};

runtime::Task<Result<export_worker::PreparedExport>> prepare_plan(export_worker::PrepareRequest request) {
    ex::PrepareInputs inputs;
    inputs.lifecycle = request.state->project.lifecycle;
    // The project shares the window's lifetime: the render may outlive the request.
    inputs.project =
        std::shared_ptr<runtime::RwLocked<types::ProjectState>>(request.state, &request.state->project.project);
    inputs.queue = std::make_shared<const WorkerQueue>(request.state, request.item_id);
    inputs.warp = std::make_shared<const CoordinatorWarpAccess>(
        request.app != nullptr ? request.app->managed().get<Coordinator>() : nullptr);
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

class MltExportEngine final : public export_worker::ExportEngine {
public:
    runtime::Task<Result<export_worker::PreparedExport>> prepare(export_worker::PrepareRequest request) override {
        return prepare_plan(std::move(request));
    }
};

}  // namespace

void manage_export_engine(state::ManagedState& managed) {
    managed.manage<export_worker::ExportEngine>(std::make_shared<MltExportEngine>());
}

}  // namespace tavik::commands::export_engine
