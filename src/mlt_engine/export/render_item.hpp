#pragma once
// Rendering one export item: a blocking task that compiles the plan's
// contract (with a loudness pass first when the plan asks for one), drives
// the export consumer into the staging target and reports progress. It never
// fails other than through its outcome; what becomes of the staging file is
// the caller's.
//
//   auto inputs = RenderItemInputs{runtime, diagnostics, cancel, std::move(plan), partial, emit};
//   auto done = co_await runtime::spawn_blocking([i = std::move(inputs)]() mutable {
//       return render_item_task(std::move(i));
//   });

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/progress.hpp"
#include "mlt_engine/export/render_result.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "types/export/loudness.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::mlt_engine {
class MltDiagnostics;
}

namespace tavik::mlt_engine::export_ {

struct RenderItemInputs {
    std::shared_ptr<const mlt::MltRuntime> runtime;
    std::shared_ptr<const MltDiagnostics> diagnostics;
    std::shared_ptr<const std::atomic<bool>> cancel_flag;
    MltExportPlan plan;
    // The partial output file, or the image-sequence pattern.
    std::filesystem::path target;
    ProgressEmitter emit;
};

// Blocking; run it on the blocking pool.
RenderItemResult render_item_task(RenderItemInputs inputs);

// Renders `plan` into the file at `output` with no cancellation and no
// progress: the clip renders and the agent's look at a stretch of the
// timeline. Blocking.
std::expected<void, mlt::MltError> render_clip_plan(const mlt::MltRuntime& runtime, MltExportPlan plan,
                                                   const std::filesystem::path& output);

// Progress offsets of one render: without loudness the export is command 0
// of 1; with loudness the analysis is command 0 of 2 (0 to 0.15) and the
// export command 1 of 2 (0.15 to 1).
struct RenderPass {
    float offset = 0.0F;
    float scale = 1.0F;
    std::uint32_t current_command = 0;
    std::uint32_t total_commands = 1;
};
RenderPass export_pass(bool loudness);
RenderPass analysis_pass();

// Lets an analysis report through only when it reached 1 or grew by at
// least 0.01 since the last one let through.
class AnalysisThrottle {
public:
    bool admit(float fraction);

private:
    float last_ = -std::numeric_limits<float>::infinity();
};

}  // namespace tavik::mlt_engine::export_
