#pragma once
// Rendering one queue item: its cancel flag, its plan, the staging of its
// output under a hidden partial path, the blocking render, the commit, the
// loudness report, the side files, and a failure text with its paths
// reduced to their last component. Also the status event every queue change
// sends, and the progress events of a running render.
//
// Building the plan and rendering it belong to the export engine, which the
// app manages on its handle at start-up (export_engine::manage_export_engine)
// and the pipeline finds through the handle it is given; the pipeline only
// drives it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/export/export_types.hpp"
#include "mlt_engine/export/progress.hpp"
#include "mlt_engine/export/queued_export.hpp"
#include "mlt_engine/export/render_result.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "types/export/loudness.hpp"
#include "types/export/side_output.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::export_worker {

// ---- events --------------------------------------------------------------------

// Sends "render-queue-status" to every window while holding the queue lock;
// never fails.
runtime::Task<void> emit_queue_status(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state);

// One progress report of an item's preparation or render, as the render
// side makes it.
using ProgressUpdate = mlt_engine::export_::ProgressReport;
using ProgressSink = std::function<void(const ProgressUpdate&)>;

// Sends each update as "render-progress" for this item; callable from any
// thread; a failed send is ignored.
ProgressSink render_progress_sink(platform::AppHandle* app, utils::Uuid item_id, std::uint64_t current_index,
                                  std::uint64_t total_items);

// ---- the export engine -----------------------------------------------------------

// What one render returns.
using RenderItemOutcome = mlt_engine::export_::RenderItemResult;

// What the render is handed: where to write, its cancel flag and its
// progress sink.
struct RenderTarget {
    std::filesystem::path target;  // the partial file, or the frame pattern in the partial folder
    std::shared_ptr<const std::atomic<bool>> cancel_flag;
    ProgressSink progress;
};

// A prepared plan, as the pipeline uses it.
struct PreparedExport {
    std::filesystem::path output_path;
    bool image_sequence = false;  // the plan numbers frames into a folder
    std::vector<types::export_::SideOutput> side_outputs;
    bool overwrite = false;
    std::optional<std::string> caption_language;
    // The blocking render of the plan; run on the blocking pool, once.
    std::function<RenderItemOutcome(const RenderTarget& target)> render;
};

struct PrepareRequest {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::app::AppState> state;  // the window that renders the item
    std::shared_ptr<mlt::MltRuntime> runtime;
    utils::Uuid item_id;
    std::uint64_t current_index = 0;
    std::uint64_t total_items = 0;
    std::shared_ptr<const std::atomic<bool>> cancel_flag;
    ProgressSink progress;  // graphics preparation progress of this item
};

// The engine that prepares plans: the MLT export in the app, a test's own
// engine in a test. Managed on the app handle under this type.
class ExportEngine {
public:
    virtual ~ExportEngine() = default;
    virtual runtime::Task<Result<PreparedExport>> prepare(PrepareRequest request) = 0;
};

// Without a managed engine every item fails with this Internal text.
inline constexpr std::string_view kNoEngine = "export rendering is not available in this build";

// ---- what plan preparation reads of the queue ---------------------------------------

using mlt_engine::export_::QueuedExport;
runtime::Task<std::optional<QueuedExport>> read_queued_export(std::shared_ptr<state::app::AppState> state,
                                                              utils::Uuid item_id);
// Stores a normalised output path into the item when it is still queued.
runtime::Task<void> record_output_path(std::shared_ptr<state::app::AppState> state, utils::Uuid item_id,
                                       std::string path);
runtime::Task<bool> cancel_requested(std::shared_ptr<state::app::AppState> state);

// ---- the outcome -----------------------------------------------------------------

// The render's result as the pipeline joined it: the render's outcome, or
// the application error of a render task that ended without one.
using JoinedRender = std::expected<std::expected<void, mlt::MltError>, TavikError>;

// Success leaves the partial for the commit; every error removes it first.
// A cancellation requested or flagged wins over any outcome.
Result<void> finish_render(const JoinedRender& joined, bool cancel_requested, const std::atomic<bool>& cancel_flag,
                           const std::filesystem::path& partial);

// The byte offset where a file-system path begins at the start of `text`.
std::optional<std::size_t> path_start(std::string_view text);
// Known paths become their last component (longest first), then anything
// else that reads as a path does too.
std::string redact_paths(std::string_view text, const std::vector<std::filesystem::path>& paths);
// The same variant with its path-bearing texts passed through redact_paths.
TavikError redact_render_error(const TavikError& error, const std::vector<std::filesystem::path>& paths);

// The item's partial path, output path and LUT, then every media file and
// proxy of the window's project.
runtime::Task<std::vector<std::filesystem::path>> known_render_paths(std::shared_ptr<state::app::AppState> state,
                                                                     utils::Uuid item_id);

// ---- the pipeline ------------------------------------------------------------------

struct RenderItemRequest {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::app::AppState> state;         // the calling window
    std::shared_ptr<state::app::AppState> render_state;  // the window that holds the item's project
    utils::Uuid item_id;
    std::uint64_t current_index = 0;
    std::uint64_t total_items = 0;
    std::shared_ptr<mlt::MltRuntime> runtime;
};

// Success, ExportCancelled, or another error with its paths redacted. The
// item's status is the caller's to write.
runtime::Task<Result<void>> run_render_item(RenderItemRequest request);

}  // namespace tavik::commands::export_worker
