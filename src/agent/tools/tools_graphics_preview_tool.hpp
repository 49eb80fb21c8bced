#pragma once
// The graphic preview tool: an HTML graphic of the media bin rendered at up
// to three moments, each picture kept for the model (the result names it by
// "local_image_id"), with the reference it is meant to match beside it when
// there is one, and a report of how it compares: the luma match on the scan
// grid, motion figures against the reference's, the reference's own motion,
// and the issues a viewer would read as broken (layout, motion, opening).
// Nothing in the project changes.
//
//   auto running = run_preview_graphic(std::move(call));   // the dispatcher's runner
//   ToolOutcome outcome = co_await std::move(running);

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/tools_graphics_preview.hpp"
#include "agent/tools/tools_graphics_preview_reference.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_graphics_preview {

inline constexpr std::string_view kPreviewLostSession = "this preview lost its project session";
inline constexpr std::string_view kUnscannedReference =
    "look_at_media the reference with no times first: its scan is what each frame is measured against";
inline constexpr std::string_view kVideoPairsNote =
    "Each frame: the reference at reference_sec on the left, this graphic at time_sec on the right, both fitted to "
    "one size. Check timing and energy against it: words arriving on its beats, a move where it moves, nothing "
    "smaller or emptier than its beat; the look is yours. moving_pct is the share of this graphic in which its "
    "picture moves; reference_moving_pct is the reference's over the same seconds. Stills hide motion: match that "
    "number too. reference_ended marks a frame past the reference's end, paired with its last frame. A second row, "
    "when there is one, shows the region the graphic draws in close up in both: judge its edges, glow, texture and "
    "paint there.";
inline constexpr std::string_view kStillPairsNote =
    "Each frame: the reference still on the left, this graphic at time_sec on the right, both fitted to one size. "
    "Match the still's type and object size, layout and tone. A still shows no motion, so there is no "
    "reference_moving_pct to match. A second row, when there is one, shows the region the graphic draws in close up "
    "in both: judge its edges, glow, texture and paint there.";

// The size of a preview without a reference.
inline constexpr std::uint32_t kPreviewWidth = 960;
inline constexpr std::uint32_t kPreviewHeight = 540;
// The rate the graphic's holds are measured at.
inline constexpr double kHoldRate = 30;
inline constexpr double kHoldStep = 0.1;
inline constexpr double kShortestHold = 0.15;

// The reference in force for one preview.
struct PreviewReference {
    std::string path;
    bool is_still = false;
    double start_sec = 0;
    std::optional<ReferenceSpan> span;  // known only for a video that is a project media item
};

// A reference second kept on the reference's last frame when its span is
// known and longer than 0 (one frame: 1 / fps, or 0.001 s without a rate).
double clamp_reference(double seconds, const std::optional<ReferenceSpan>& span);

// The stretches where the graphic stands still, from its steps at 30 a
// second (s[0] 0, s[k] the change from frame k − 1 to k): frame i is held
// when s[i + 1] < 0.1; a run ended by the last frame lasts to `duration`;
// runs under 0.15 s are dropped.
std::vector<tools_graphics_motion::Span> graphic_holds(std::span<const double> steps, double duration);

// The trimmed text resolved as look_at_media resolves its target (bin items
// first, then AI-studio results, clips and overlay composites): a video or a
// still, else "reference {label} is not a video or a still". The
// resolver's errors and refusals pass through.
runtime::Task<Result<ReferenceSource>> reference_source(platform::AppHandle* app,
                                                        std::shared_ptr<state::app::AppState> state,
                                                        std::string text);

// A still reference read and decoded from its file ("reference still: {}");
// a video's frame at `at_sec` through `reference_still`.
runtime::Task<Result<Picture>> reference_picture(PreviewReference reference, double at_sec, platform::AppHandle* app,
                                                 std::shared_ptr<state::app::AppState> state);

// The video frame at `at_sec` extracted through the calling window's
// project session and the thumbnail session, then decoded.
runtime::Task<Result<Picture>> reference_still(std::string path, double at_sec, platform::AppHandle* app,
                                               std::shared_ptr<state::app::AppState> state);

// The whole tool: the compact JSON result text.
runtime::Task<Result<std::string>> preview_graphic(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                                   PreviewGraphicArgs args);

// The dispatcher's runner: unreadable arguments answer the plain error
// "invalid args for preview_graphic: {}" before anything else is touched.
runtime::Task<ToolOutcome> run_preview_graphic(ToolCall call);

}  // namespace tavik::commands::agent_tools::tools_graphics_preview
