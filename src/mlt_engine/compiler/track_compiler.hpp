#pragma once
// One editor track as TrackSpecs of the render contract: the track's own
// TrackSpec with one ClipSpec per rendered clip and its transitions, followed by
// one overlay track per separately drawn image layer. Each clip kind goes to
// its compiler; colour mattes are compiled here.

#include <vector>

#include "effect_filters/compile_error.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt_engine::compiler {

// Empty for a muted or soloed-out audio track and for a track that renders
// nothing. The first clip error ends the track.
CompileResult<std::vector<mlt::timeline::TrackSpec>> compile_track(const TrackCompileContext& context,
                                                                   const VisitingSet& visiting);

}  // namespace tavik::mlt_engine::compiler
