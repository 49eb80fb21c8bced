#pragma once
// The one driver behind every sequence compile entry point: validates the
// sequence, builds the profile and the render context, compiles the tracks
// in sequence order, resolves track mattes and assembles the TimelineSpec.
// Nested clips call it again with the growing visiting set.

#include "effect_filters/compile_error.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt_engine::compiler {

struct DriverFlags {
    bool is_export = false;        // the export entry point
    bool non_interactive = false;  // snapshot and export
};

CompileResult<mlt::timeline::TimelineSpec> build_timeline_spec_inner(const TimelineCompileInput& input,
                                                                     const VisitingSet& visiting, DriverFlags flags);

// A video-only track holding exactly `clip`, unit gain, centred.
mlt::timeline::TrackSpec overlay_track(mlt::timeline::ClipSpec clip);

}  // namespace tavik::mlt_engine::compiler
