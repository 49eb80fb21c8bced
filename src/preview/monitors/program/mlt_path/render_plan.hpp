#pragma once
// The small decisions of the render stage, apart so they can be read and
// tested as rules: the render divisor, the size a lane renders at, the
// compile options a render names its graph by, and whether the painted frame
// needs fitting into the sequence's aspect.

#include <cstdint>
#include <optional>
#include <utility>

#include "preview/monitors/program/mlt_path/compile.hpp"
#include "effect_filters/compile_options.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

struct RenderSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const RenderSize&, const RenderSize&) = default;
};

// The request's own divisor when the motion graph is ready for it and the
// request is a motion request; else the process-wide one.
std::uint8_t render_divisor(std::uint8_t request_divisor, bool ready_for_divisor, bool motion_request,
                            std::uint8_t process_divisor);

// Each side divided by a divisor of at least 2, rounded down to even and at
// least 2; the output size itself for 0 or 1.
RenderSize reduced_size(RenderSize output, std::uint8_t divisor);

// The reduced size on the motion lane, the output size elsewhere.
RenderSize render_size(ScrubGraphLane lane, RenderSize output, std::uint8_t divisor);

// The six options of the lane's graph, as the compile names them.
mlt_engine::compiler::MltCompileOptions render_options(ScrubGraphLane lane, std::uint8_t divisor, bool use_proxies,
                                                       bool preview_effects);

// Whether a frame fills the descriptor's canvas without fitting: unknown
// sizes (0) count as matched.
bool aspect_matched(RenderSize frame, RenderSize descriptor);

// "preview", "motion", "shared_playback", "program" (diagnostics).
const char* lane_name(ScrubGraphLane lane);

}  // namespace tavik::commands::metal_preview::program::mlt_path
