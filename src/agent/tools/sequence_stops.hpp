#pragma once
// Where a rendered track freezes while its reference moves: motion tracks
// built step by step from samples, and the held spans found in them.
//
// A motion value is a percentage of change between a sample and the one
// about a tenth of a second before it; the reference's values are sampled
// ten per second.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_ctx.hpp"
#include "agent/tools/tools_graphics_motion.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt::timeline {
class CompiledTimeline;
struct TimelineSpec;
struct GraphCompileOptions;
}  // namespace tavik::mlt::timeline
namespace tavik::commands::thumbnail {
struct RgbaImage;
}

namespace tavik::commands::agent_tools::sequence_stops {

// The stop check of one look renders at most this many frames.
inline constexpr std::uint32_t kMaxRenderedFrames = 150;

// Frames [first, end).
struct FrameWindow {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    friend bool operator==(const FrameWindow&, const FrameWindow&) = default;
};

// About a second around each shown frame (half a second each side, within
// [0, total)), overlapping ones merged, then kept in order while they fit
// the render budget: a window under two frames is skipped, the first one
// that does not fit ends the list.
std::vector<FrameWindow> windows(std::span<const std::uint32_t> shown, std::uint32_t total, double rate);

// Renders frames [first, end) and gives each one's change from the frame a
// tenth of a second before it, as a percentage of full scale over a 96-pixel
// luma copy (100 for the first tenth of a second). None when the call is
// cancelled or a frame fails to render. Blocking: run on a blocking thread.
std::optional<std::vector<double>> steps(mlt::timeline::CompiledTimeline& timeline, std::uint32_t first,
                                         std::uint32_t end, const ToolCtx& ctx, double rate);

// The frames of a render contract as RGBA images, in the order asked; none
// when the contract does not compile, any frame fails or the call is
// cancelled (checked before every frame). Blocking.
std::optional<std::vector<thumbnail::RgbaImage>> render(const mlt::MltRuntime& runtime,
                                                        const mlt::timeline::TimelineSpec& contract,
                                                        const mlt::timeline::GraphCompileOptions& options,
                                                        std::span<const std::uint32_t> frames, const ToolCtx& ctx);

using tools_graphics_motion::LumaFrames;
using tools_graphics_motion::Span;

// About a tenth of a second in samples at `rate` per second, at least one
// (halves rounded away from zero): how far back a sample is compared.
std::size_t step_for(double rate);

// `count` values: 100 for the first `n` (nothing to compare with yet), then
// compare(i - n, i).
std::vector<double> steps_by(std::size_t n, std::size_t count,
                             const std::function<double(std::size_t, std::size_t)>& compare);

// One track's motion values, sampled at the rate `issue` is given, from
// `start` seconds.
struct Track {
    double start = 0;
    std::vector<double> motion;
};

struct Issue {
    nlohmann::json finding;
    std::vector<Span> spans;  // every held span, in order
};

// The spans where a track holds still (below 0.3, at most a fifth of the
// reference's motion), in order; none for a rate that is not a positive
// number.
std::vector<Span> held_spans(std::span<const Track> tracks, std::span<const double> reference_motion, double rate);

// The held spans while the reference moves, and the finding over them
// (telling how the reference slides, given its 10-per-second luma maps);
// none when the reference moves over none, or the rate is not a positive
// number.
std::optional<Issue> issue(std::span<const Track> tracks, std::span<const double> reference_motion,
                           const std::optional<LumaFrames>& reference_luma, double rate);

}  // namespace tavik::commands::agent_tools::sequence_stops
