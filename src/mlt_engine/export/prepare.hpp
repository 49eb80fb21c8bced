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

#include "base/error.hpp"
#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/progress.hpp"
#include "mlt_engine/export/queued_export.hpp"
#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"
#include "mlt_engine/warp_stabilizer/analysis_request.hpp"
#include "runtime/runtime.hpp"
#include "types/export/settings.hpp"
#include "utils/uuid.hpp"

namespace tavik::state {
class LifecycleLock;
}
namespace tavik::types {
struct ProjectState;
}
namespace tavik::runtime {
template <class T>
class RwLocked;
}

namespace tavik::mlt_engine::export_ {

struct PreparedRender {
    MltExportPlan plan;
    bool overwrite = false;
    std::optional<std::string> caption_language;
};

// The render queue's item as preparation sees it. The queue's types live
// above this layer: the worker implements this over the queue (each call
// takes and releases the queue's own lock), a test over its own item.
class QueueAccess {
public:
    virtual ~QueueAccess() = default;
    // The item still queued, its project the window's and its sequence in
    // it; else the queue's refusal.
    virtual runtime::Task<Result<void>> validate_window() const = 0;
    // The item, or none when it left the queue.
    virtual runtime::Task<std::optional<QueuedExport>> read_item() const = 0;
    // The output path normalised for the codec and the overwrite choice.
    virtual std::string sanitize_output_path(const QueuedExport& item) const = 0;
    // Stores the normalised path into the item, if it is still queued.
    virtual runtime::Task<void> record_output_path(std::string path) const = 0;
    // The queue's cancellation, read while an analysis is awaited.
    virtual runtime::Task<bool> cancel_requested() const = 0;
};

// No queue behind the work (a clip rendered outside the queue): nothing to
// check or record, no item, never cancelled.
class NoQueue final : public QueueAccess {
public:
    runtime::Task<Result<void>> validate_window() const override;
    runtime::Task<std::optional<QueuedExport>> read_item() const override;
    std::string sanitize_output_path(const QueuedExport& item) const override;
    runtime::Task<void> record_output_path(std::string path) const override;
    runtime::Task<bool> cancel_requested() const override;
};

// The stabiliser's coordinator as preparation sees it: the coordinator's
// state and refusal types are reduced to these, and the reconciling of
// effects is the commands' own.
enum class WarpAnalysisState { Queued, Analyzing, Ready, Failed, Cancelled };
struct WarpAnalysisStatus {
    WarpAnalysisState state = WarpAnalysisState::Queued;
    std::string message;  // of a failed analysis
};
class WarpAnalysisAccess {
public:
    virtual ~WarpAnalysisAccess() = default;
    virtual warp_stabilizer::WarpStabilizerAnalysisRegistry registry_snapshot() const = 0;
    // Starts the analysis; the coordinator's refusal as its display text.
    virtual std::expected<void, std::string> request(
        const warp_stabilizer::WarpStabilizerAnalysisRequest& request) const = 0;
    virtual std::optional<WarpAnalysisStatus> status(
        const warp_stabilizer::WarpStabilizerAnalysisRequest& request) const = 0;
    virtual void cancel(const warp_stabilizer::WarpStabilizerAnalysisRequest& request) const = 0;
    virtual void reconcile_sequences(const std::vector<types::Sequence>& sequences) const = 0;
};

// The originals of a synced project, downloaded before the render.
struct OriginalsAccess {
    // Succeeds at once when the project is not synced; else waits for the
    // downloads of `offline` (id, file name) and answers the Io refusals.
    std::function<runtime::Task<Result<void>>(std::vector<std::pair<utils::Uuid, std::string>> offline)> ensure;
};

struct PrepareInputs {
    // What it reads of the window: its project's lifecycle lock, and the
    // project, which shares the window's lifetime.
    std::shared_ptr<state::LifecycleLock> lifecycle;
    std::shared_ptr<runtime::RwLocked<types::ProjectState>> project;
    std::shared_ptr<const QueueAccess> queue;       // none: as NoQueue
    std::shared_ptr<const WarpAnalysisAccess> warp;  // none: no coordinator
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
