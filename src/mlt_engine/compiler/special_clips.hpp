#pragma once
// Clips without media of their own: a nested clip shows another sequence
// of the project, compiled whole by the driver; an adjustment clip applies
// its grade and effects to everything below it.

#include <cstdint>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/clip/special.hpp"

namespace tavik::mlt_engine::compiler {

// Nested compiles deeper than this are refused ("nested sequence depth"):
// a crafted project could otherwise exhaust the stack. The frame cache's
// identity stops at the same depth.
inline constexpr std::size_t kMaxNestingDepth = 64;

struct ClipRange {
    std::uint32_t in_frame = 0;
    std::uint32_t duration = 0;
    friend bool operator==(const ClipRange&, const ClipRange&) = default;
};

// `kind` is "nested" or "adjustment"; in must be before out.
CompileResult<ClipRange> clip_range(const types::Time& timeline_in, const types::Time& timeline_out,
                                    std::string_view kind, const utils::Uuid& clip_id, std::uint32_t frame_rate_num,
                                    std::uint32_t frame_rate_den);

// The referenced sequence compiled at the parent's size, rate and sample
// rate. On an audio track only its sound is used.
CompileResult<mlt::timeline::ClipSpec> compile_nested_clip(const types::clip::NestedClip& clip,
                                                           const TrackCompileContext& context,
                                                           mlt::timeline::TrackKind track_kind,
                                                           const VisitingSet& visiting);

CompileResult<mlt::timeline::ClipSpec> compile_adjustment_clip(const types::clip::AdjustmentLayerClip& clip,
                                                               const RenderContext& render, bool effects);

}  // namespace tavik::mlt_engine::compiler
