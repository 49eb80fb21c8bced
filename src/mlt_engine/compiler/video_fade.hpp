#pragma once
// Picture fades of one clip. A fade that cannot overlap a neighbour (a
// "Fade" transition, or a transition at an open clip edge) is drawn as the
// clip's own opacity going to or from zero, folded into whatever opacity
// automation the clip already carries.

#include <cstdint>
#include <span>

#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt_engine::compiler {

// A fade over `frames` clip frames (1 to the clip's length) at the clip's
// start, or at its end when `fade_out` is set.
struct VideoFade {
    std::uint32_t frames = 0;
    bool fade_out = false;

    friend bool operator==(const VideoFade&, const VideoFade&) = default;
};

// Multiplies the clip's opacity by every fade. The result is sampled on the
// frames where the product can bend, thinned, and stored as linear opacity
// automation, or as a static opacity when it turns out flat. The clip's
// current duration is the length the fades are laid against.
void compose_video_fades(mlt::timeline::ClipSpec& clip, std::span<const VideoFade> fades);

}  // namespace tavik::mlt_engine::compiler
