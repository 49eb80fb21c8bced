#pragma once
// Preparing one queued export: the settings as they are now, a frozen copy
// of the sequence and its media, the final output path, graphics baked to
// files and every stabiliser analysis the sequence needs, fixed in one plan
// before the render starts. The plan build runs on the blocking pool; the
// project's lifecycle lock is held only while the item and the first
// snapshot are read, so waiting here never blocks edits or saves.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/progress.hpp"
#include "mlt_engine/export/queued_export.hpp"
#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"
#include "mlt_engine/warp_stabilizer/analysis_request.hpp"
#include "runtime/runtime.hpp"
#include "types/export/settings.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::mlt_engine::export_ {

struct PreparedRender {
    MltExportPlan plan;
    bool overwrite = false;
    std::optional<std::string> caption_language;
};

// The render queue as preparation sees it; each call takes and releases the
// queue's own lock.
struct QueueAccess {
    // The item still queued, its project the window's and its sequence in
    // it; else the queue's refusal.
    std::function<runtime::Task<Result<void>>()> validate_window;
    // The item, or none when it left the queue.
    std::function<runtime::Task<std::optional<QueuedExport>>()> read_item;
    // The output path normalised for the codec and the overwrite choice.
    std::function<std::string(const QueuedExport& item)> sanitize_output_path;
    // Stores the normalised path into the item, if it is still queued.
    std::function<runtime::Task<void>(std::string path)> record_output_path;
    // The queue's cancellation, read while an analysis is awaited.
    std::function<runtime::Task<bool>()> cancel_requested;
};

// The stabiliser's coordinator as preparation sees it.
enum class WarpAnalysisState { Queued, Analyzing, Ready, Failed, Cancelled };
struct WarpAnalysisStatus {
    WarpAnalysisState state = WarpAnalysisState::Queued;
    std::string message;  // of a failed analysis
};
struct WarpAnalysisAccess {
    std::function<warp_stabilizer::WarpStabilizerAnalysisRegistry()> registry_snapshot;
    // Starts the analysis; the coordinator's refusal as its display text.
    std::function<std::expected<void, std::string>(const warp_stabilizer::WarpStabilizerAnalysisRequest&)>
        request;
    std::function<std::optional<WarpAnalysisStatus>(const warp_stabilizer::WarpStabilizerAnalysisRequest&)>
        status;
    std::function<void(const warp_stabilizer::WarpStabilizerAnalysisRequest&)> cancel;
    std::function<void(const std::vector<types::Sequence>& sequences)> reconcile_sequences;
};

// The originals of a synced project, downloaded before the render.
struct OriginalsAccess {
    // Succeeds at once when the project is not synced; else waits for the
    // downloads of `offline` (id, file name) and answers the Io refusals.
    std::function<runtime::Task<Result<void>>(std::vector<std::pair<utils::Uuid, std::string>> offline)> ensure;
};

struct PrepareInputs {
    std::shared_ptr<state::app::AppState> state;
    QueueAccess queue;
    WarpAnalysisAccess warp;
    OriginalsAccess originals;  // none: nothing to download
    // Sends graphics progress of this item (progress 0, command 0 of 1).
    ProgressEmitter emit;
    std::shared_ptr<const std::atomic<bool>> cancel_flag;
};

runtime::Task<Result<PreparedRender>> prepare_render_plan(PrepareInputs inputs);

// Waits until the analysis of `request` is ready, polling every 50 ms;
// a queue cancellation cancels the analysis. `before` names what waits in
// the failures ("… was cancelled before {before}").
runtime::Task<Result<void>> wait_for_warp_analysis(const WarpAnalysisAccess& warp, const QueueAccess& queue,
                                                   const warp_stabilizer::WarpStabilizerAnalysisRequest& request,
                                                   std::string before = "export");

}  // namespace tavik::mlt_engine::export_
