#pragma once
// The four ways into the sequence compiler. They differ only in what they
// are handed and in two driver flags: whether the result is for an export
// (the offline slate reads it) and whether it is rendered without a user
// waiting on each frame (snapshots and exports bake what previews stream).
//
//   auto spec = build_timeline_spec(sequence, project.media_items, options);
//   if (!spec) show(spec.error().message());

#include <span>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/compile_options.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::mlt_engine::compiler {

// No project sequences (nested clips find nothing) and no stabiliser analyses.
CompileResult<mlt::timeline::TimelineSpec> build_timeline_spec(const types::Sequence& sequence,
                                                               std::span<const types::MediaItem> media_items,
                                                               const MltCompileOptions& options);

// Still renders of the whole sequence.
CompileResult<mlt::timeline::TimelineSpec> build_snapshot_timeline_spec(const TimelineCompileInput& input);

// The interactive preview, spatial sources, colour baselines and the
// stabiliser's compile check.
CompileResult<mlt::timeline::TimelineSpec> build_timeline_spec_with_registry(const TimelineCompileInput& input);

CompileResult<mlt::timeline::TimelineSpec> build_export_timeline_spec_with_registry(const TimelineCompileInput& input);

// The options of the compile check behind a stabiliser analysis request.
MltCompileOptions warp_analysis_check_options();

// The compile a stabiliser analysis request runs first: success, or the
// error that stops it (WarpStabilizerAnalysisPending names the analysis
// still missing). The compiled contract itself is dropped.
CompileResult<void> check_compile_for_warp_analysis(const types::Sequence& sequence,
                                                    std::span<const types::Sequence> sequences,
                                                    std::span<const types::MediaItem> media_items,
                                                    const warp_stabilizer::WarpStabilizerAnalysisRegistry* registry);

}  // namespace tavik::mlt_engine::compiler
