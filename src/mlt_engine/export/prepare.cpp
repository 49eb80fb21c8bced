#include "mlt_engine/export/prepare.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "mlt_engine/compiler/html_graphics_watch.hpp"
#include "mlt_engine/export/graphics_progress.hpp"
#include "runtime/guarded.hpp"
#include "state/lifecycle_hold.hpp"
#include "types/project.hpp"
#include "types/export/snapshot.hpp"
#include "utils/exception_text.hpp"

namespace tavik::mlt_engine::export_ {
namespace {

using types::export_::SequenceSnapshot;
using BuildOutcome = std::expected<MltExportPlan, MltExportPlanBuildError>;
constexpr auto kAnalysisPoll = std::chrono::milliseconds(50);

runtime::Task<Result<SequenceSnapshot>> take_snapshot(runtime::RwLocked<types::ProjectState>& project_lock,
                                                      const QueuedExport& item) {
    std::optional<double> in_point;
    std::optional<double> out_point;
    if (std::holds_alternative<types::export_::range::InOut>(item.settings.range)) {
        in_point = item.settings.in_point_secs;
        out_point = item.settings.out_point_secs;
    }
    auto project = co_await project_lock.read();
    co_return SequenceSnapshot::take(project->sequences, project->media_items, item.sequence_id, in_point, out_point);
}

}  // namespace

runtime::Task<Result<void>> NoQueue::validate_window() const { co_return Result<void>(); }
runtime::Task<std::optional<QueuedExport>> NoQueue::read_item() const { co_return std::nullopt; }
std::string NoQueue::sanitize_output_path(const QueuedExport& item) const { return item.output_path; }
runtime::Task<void> NoQueue::record_output_path(std::string /*path*/) const { co_return; }
runtime::Task<bool> NoQueue::cancel_requested() const { co_return false; }

runtime::Task<Result<void>> wait_for_warp_analysis(const WarpAnalysisAccess& warp, const QueueAccess& queue,
                                                   const warp_stabilizer::WarpStabilizerAnalysisRequest& request,
                                                   std::string before) {
    while (true) {
        const bool cancel = co_await queue.cancel_requested();
        if (cancel) {
            warp.cancel(request);
            co_return std::unexpected(TavikError(error_kind::ExportCancelled{}));
        }
        const auto status = warp.status(request);
        if (!status) co_return std::unexpected(TavikError::internal("Dozu Zivedideru analysis state disappeared before " + before));
        switch (status->state) {
            case WarpAnalysisState::Ready: co_return Result<void>();
            case WarpAnalysisState::Failed:
                co_return std::unexpected(TavikError::internal("Dozu Zivedideru analysis failed: " + status->message));
            case WarpAnalysisState::Cancelled:
                co_return std::unexpected(TavikError::internal("Dozu Zivedideru analysis was cancelled before " + before));
            case WarpAnalysisState::Queued:
            case WarpAnalysisState::Analyzing: break;
        }
        co_await runtime::sleep_for(kAnalysisPoll);
    }
}

runtime::Task<Result<PreparedRender>> prepare_render_plan(PrepareInputs inputs) {
    runtime::RwLocked<types::ProjectState>& project = *inputs.project;
    static const NoQueue no_queue;
    const QueueAccess& queue = inputs.queue ? *inputs.queue : no_queue;
    const WarpAnalysisAccess* warp = inputs.warp.get();

    auto lifecycle = co_await inputs.lifecycle->lock();
    if (auto valid = co_await queue.validate_window(); !valid) co_return std::unexpected(std::move(valid.error()));
    std::optional<QueuedExport> item = co_await queue.read_item();
    if (!item) co_return std::unexpected(TavikError::internal("Queue item not found"));
    const std::string output_path = queue.sanitize_output_path(*item);
    const bool overwrite = item->overwrite;
    const std::optional<std::string> caption_language = item->settings.subtitles.language;
    if (auto valid = item->settings.validate(); !valid) {
        co_return std::unexpected(TavikError(error_kind::InvalidExportSettings{std::move(valid.error())}));
    }
    Result<SequenceSnapshot> snapshot = co_await take_snapshot(project, *item);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    { const state::LifecycleGuard released = std::move(lifecycle); }

    std::vector<std::pair<utils::Uuid, std::string>> offline;
    if (!item->settings.scaling.use_proxy) {
        for (const auto& media : snapshot->media_items) {
            if (media.is_offline) offline.emplace_back(media.id, media.file_name);
        }
    }
    if (!offline.empty()) {
        if (inputs.originals.ensure) {
            // The task is made before the await: GCC 12 destroys by-value
            // arguments inside an awaited expression twice.
            auto fetching = inputs.originals.ensure(std::move(offline));
            if (auto fetched = co_await std::move(fetching); !fetched) {
                co_return std::unexpected(std::move(fetched.error()));
            }
        }
        snapshot = co_await take_snapshot(project, *item);
        if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    }

    if (warp != nullptr) {
        std::vector<types::Sequence> sequences = snapshot->sequences;
        sequences.push_back(snapshot->sequence);
        warp->reconcile_sequences(sequences);
    }
    const std::uint32_t graphics = graphics_progress::graphic_count(*snapshot);

    std::optional<MltExportPlan> plan;
    while (!plan) {
        auto registry =
            warp != nullptr ? warp->registry_snapshot() : warp_stabilizer::WarpStabilizerAnalysisRegistry();
        auto watch = graphics_progress::bake_watch(inputs.emit, graphics, inputs.cancel_flag);
        auto build = [request = types::export_::ExportRequest{item->settings, output_path}, copy = *snapshot,
                      registry = std::move(registry), watch = std::move(watch)]() mutable -> BuildOutcome {
            return compiler::html_graphics::watched(std::move(watch), [&] {
                return MltExportPlan::build_with_registry(std::move(request), std::move(copy), &registry);
            });
        };
        std::expected<BuildOutcome, std::string> built = std::unexpected(std::string());
        try {
            built = co_await runtime::spawn_blocking(std::move(build));
        } catch (...) {
            built = std::unexpected(utils::exception_text(std::current_exception(), "unknown failure"));
        }
        if (!built) co_return std::unexpected(TavikError::internal("export plan task panicked: " + built.error()));
        if (*built) {
            plan = std::move(**built);
            break;
        }
        auto& failure = built->error();
        if (auto* application = std::get_if<TavikError>(&failure)) co_return std::unexpected(std::move(*application));
        const auto& compile = std::get<compiler::MltCompileError>(failure);
        if (const auto* pending = std::get_if<compiler::compile_error_kind::WarpStabilizerAnalysisPending>(&compile.kind())) {
            const warp_stabilizer::WarpStabilizerAnalysisRequest request = pending->request;
            if (warp == nullptr) {
                co_return std::unexpected(TavikError::internal("the Dozu Zivedideru analysis worker stopped unexpectedly"));
            }
            if (auto started = warp->request(request); !started) {
                co_return std::unexpected(TavikError::internal(std::move(started.error())));
            }
            if (auto ready = co_await wait_for_warp_analysis(*warp, queue, request); !ready) {
                co_return std::unexpected(std::move(ready.error()));
            }
            continue;
        }
        if (std::holds_alternative<compiler::compile_error_kind::GraphicsBakeCancelled>(compile.kind())) {
            co_return std::unexpected(TavikError(error_kind::ExportCancelled{}));
        }
        co_return std::unexpected(export_compile_failure(compile));
    }

    auto recording = queue.record_output_path(output_path);
    co_await std::move(recording);
    co_return PreparedRender{std::move(*plan), overwrite, caption_language};
}

}  // namespace tavik::mlt_engine::export_
