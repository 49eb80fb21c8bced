#pragma once
// A sequence's picture format as the render profile: its colour pipeline
// must be one the renderer draws, its pixel aspect snaps to a sample aspect
// and the display aspect follows from the size.

#include <cstdint>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/profile.hpp"
#include "types/sequence.hpp"

namespace tavik::mlt_engine::compiler {

// Unsupported {feature, sequence name} for a custom working space, a view,
// another display, an unusable pixel aspect or a display aspect past 2^31.
CompileResult<mlt::timeline::SequenceProfile> compile_sequence_profile(const types::Sequence& sequence,
                                                                       std::uint32_t frame_rate_num,
                                                                       std::uint32_t frame_rate_den);

}  // namespace tavik::mlt_engine::compiler
