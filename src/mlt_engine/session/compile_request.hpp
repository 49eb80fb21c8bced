#pragma once
// One sequence compile handed to a program graph worker. The sequence moves
// into a heap box so the queued request stays small.

#include <cstdint>
#include <memory>
#include <vector>

#include "effect_filters/compile_options.hpp"
#include "mlt_engine/session/frame_target.hpp"
#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::mlt_engine::session {

struct MltSessionCompileRequest {
    types::Sequence sequence;
    // The project's sequences, for nested clips, and its media pool.
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media_items;
    std::uint64_t revision = 0;
    compiler::MltCompileOptions options;
    // Raised by the caller when the compile is superseded.
    CancelFlag cancel;
    // The session's generation as the caller read it just before building
    // the request: a compile prepared before an invalidate-all is refused.
    std::uint64_t generation = 0;
    // The stabiliser analyses known when the request was made.
    std::shared_ptr<const warp_stabilizer::WarpStabilizerAnalysisRegistry> warp_registry;
};

}  // namespace tavik::mlt_engine::session
