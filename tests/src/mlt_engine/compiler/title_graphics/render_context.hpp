#pragma once
// The sequence the title graphics tests compile into: 640 × 360 at 25 fps,
// 1000 frames long.

#include "mlt_engine/compiler/render_context.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {

inline RenderContext context() {
    RenderContext c;
    c.frame_rate_num = 25;
    c.frame_rate_den = 1;
    c.duration_frames = 1000;
    c.sequence_width = c.profile_width = 640;
    c.sequence_height = c.profile_height = 360;
    return c;
}

}  // namespace tavik::mlt_engine::compiler::title_graphics
