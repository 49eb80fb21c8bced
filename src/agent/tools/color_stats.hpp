#pragma once
// `analyze_color_continuity`: the program picture of video clips on the
// active sequence measured frame by frame (the composited output at one
// eighth of its size, so grades and effects count), reduced to a few colour
// statistics per clip and compared with the neighbours and a reference.
// Outliers get absolute slider values for `set_color_grade` and a
// confidence. Read-only: nothing is cached and nothing is written.
//
//   auto stats = frame_stats(rgb);                       // one frame
//   double d = distance(a, b);                           // > 1 is visible
//   auto grade = suggest_grade(clip, reference, current);

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/focus.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/clip/media.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::color_stats {

inline constexpr std::size_t kMaxMeasuredClips = 60;
inline constexpr std::uint64_t kDefaultSamples = 3;
inline constexpr std::uint64_t kMaxSamples = 5;
inline constexpr double kAnalysisScale = 0.125;

struct AnalyzeColorArgs {
    std::vector<std::string> clip_ids;
    bool use_selection = false;
    bool around_playhead = false;
    std::optional<std::string> reference_clip_id;
    std::optional<std::uint64_t> samples_per_clip;
    std::optional<focus::EditorFocus> focus;
};

// Means over a frame's pixels (or over a clip's frames) on the 0..1
// gamma-encoded scale: luma (Rec. 709), luma deviation, saturation, R − B,
// G − (R + B) / 2, and the shares of pixels below 0.02 and above 0.98 luma.
struct FrameStats {
    double luma = 0;
    double contrast = 0;
    double saturation = 0;
    double warmth = 0;
    double tint = 0;
    double shadow_clip = 0;
    double highlight_clip = 0;
    friend bool operator==(const FrameStats&, const FrameStats&) = default;
};

// One clip to measure: a copy of the clip and whether the agent asked about
// it (false for a neighbour measured for context).
struct MeasuredClip {
    types::clip::Clip clip;
    bool is_target = false;
};

// The clip's static basic-grade values; a keyframed field has none and makes
// the grade animated.
struct CurrentGrade {
    std::optional<double> exposure;
    std::optional<double> contrast;
    std::optional<double> saturation;
    std::optional<double> temperature;
    std::optional<double> tint;
    bool animated = false;
};

// 3 when absent, 1 for 0, else at most 5.
std::uint64_t effective_samples(std::optional<std::uint64_t> asked);

// The statistics of one packed RGB frame; trailing bytes short of a pixel
// are ignored, and an empty frame is all zeros.
FrameStats frame_stats(std::span<const std::uint8_t> rgb);

// The component-wise mean (all zeros for none).
FrameStats mean_stats(std::span<const FrameStats> frames);

// The largest of the five differences in noise units (luma 0.04, contrast
// 0.03, saturation 0.04, warmth 0.02, tint 0.02); the clip shares take no
// part.
double distance(const FrameStats& a, const FrameStats& b);

CurrentGrade current_grade(const types::ColorOps& ops);

// The absolute set_color_grade values that bring `clip` towards
// `reference`: an object with only the keys whose change passes its
// threshold; none when no key passes.
std::optional<nlohmann::json> suggest_grade(const FrameStats& clip, const FrameStats& reference,
                                            const CurrentGrade& current);

// 0.35 for a scene change, else 0.6 beyond 4 noise units from the reference,
// else 0.85.
double grade_confidence(bool looks_like_scene_change, double distance_to_reference);

// The enabled media clips of video tracks, in timeline order.
std::vector<const types::clip::Clip*> video_clips(const types::Sequence& sequence);

// Every target and the two clips either side of each, in timeline order.
std::vector<MeasuredClip> with_context(const std::vector<const types::clip::Clip*>& video,
                                       const std::vector<const types::clip::Clip*>& targets);

// `count` times, each in the middle of one of `count` equal slices of the
// clip (the length taken exactly before it becomes seconds).
std::vector<double> sample_times(const types::clip::Clip& clip, std::uint64_t count);

// "HH:MM:SS:FF" of `seconds` at the sequence rate rounded (1 when not above
// 1 or not finite); hours are not wrapped.
std::string clip_timecode(double seconds, double fps);

// Renders one sample: the packed RGB of the program frame at a time (scale
// 0.125), or the renderer's error.
using RenderSample = std::function<Result<std::vector<std::uint8_t>>(double seconds)>;

// The measuring loop over an already-made renderer: per clip (cancel polled
// and progress "decoding sample frames" sent first) the mean of its frames'
// statistics. Cancellation fails with "cancelled by user after {i}/{total}
// clips". Blocking.
Result<std::vector<FrameStats>> measure_samples(const std::vector<std::vector<double>>& times,
                                                const RenderSample& render, const ToolCtx& ctx,
                                                platform::AppHandle* app, std::uint64_t total);

// The measuring task: one program-frame renderer for the sequence copy, then
// measure_samples. Blocking.
Result<std::vector<FrameStats>> measure_clips(platform::AppHandle* app, const types::Sequence& sequence,
                                              const std::vector<types::Sequence>& sequences,
                                              const std::vector<types::MediaItem>& media,
                                              const std::vector<std::vector<double>>& times, const ToolCtx& ctx,
                                              std::uint64_t total);

// The clips chosen for a call, copied out of the project.
struct Selection {
    types::Sequence sequence;
    std::vector<MeasuredClip> measured;
    std::optional<utils::Uuid> reference;
};

// The choice of clips over a held project (targets, context, limits, the
// reference argument), with the tool's refusals.
Result<Selection> select_clips(const types::ProjectState& project, const AnalyzeColorArgs& args);

// The report text over measured statistics (one per measured clip).
std::string report(const Selection& selection, const std::vector<FrameStats>& stats, std::uint64_t samples,
                   bool reference_given);

// The tool's body: choose and copy under the read lock, measure on the
// blocking pool, compare.
runtime::Task<Result<std::string>> analyze_color_continuity(AnalyzeColorArgs args, platform::AppHandle* app,
                                                            std::shared_ptr<state::app::AppState> state,
                                                            ToolCtx ctx);

}  // namespace tavik::commands::agent_tools::color_stats

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::color_stats::AnalyzeColorArgs>
    : tavik::json::Record<tavik::commands::agent_tools::color_stats::AnalyzeColorArgs, "AnalyzeColorArgs"> {
    using A = tavik::commands::agent_tools::color_stats::AnalyzeColorArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_ids">(&A::clip_ids).with_default(),
        field<"use_selection">(&A::use_selection).with_default(),
        field<"around_playhead">(&A::around_playhead).with_default(),
        field<"reference_clip_id">(&A::reference_clip_id).with_default(),
        field<"samples_per_clip">(&A::samples_per_clip).with_default(),
        field<"_focus">(&A::focus).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::color_stats::AnalyzeColorArgs);
