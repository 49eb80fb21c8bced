#pragma once
// A clip's video filters in render order: its colour grade first, as up to
// ten colour filters in a fixed order, then its enabled effects in list
// order, each compiled by its kind's compiler and confined to the effect's
// range. The leading grade filters are counted so that a masked grade can
// be limited to exactly those.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effect_filters/clip_filter_context.hpp"
#include "effect_filters/compile_error.hpp"
#include "effect_filters/effect_host_timing.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/clip/media.hpp"
#include "types/spatial/color_ops.hpp"
#include "types/video_effect.hpp"

namespace tavik::mlt_engine::compiler {

struct CompiledVideoFilterStack {
    std::vector<mlt::timeline::VideoFilterSpec> filters;
    // Leading entries of `filters` made by the grade, up to and including
    // the vignette; the input LUT and the effects come after them.
    std::size_t grade_filter_count = 0;

    friend bool operator==(const CompiledVideoFilterStack&, const CompiledVideoFilterStack&) = default;
};

// "clip {owner} effect {effect id}": the context of every error raised while
// one effect is compiled or validated.
std::string effect_context_label(std::string_view owner, const utils::Uuid& effect_id);

// `owner` names the clip in errors (the clip id for media clips). Without an
// anchor a Track Matte Key fails; without a media block in `clip` a
// stabiliser effect fails.
CompileResult<CompiledVideoFilterStack> compile_video_filter_stack_with_grade(
    const types::ColorOps& color_ops, std::span<const types::VideoEffect> effects, std::string_view owner,
    const EffectHostTiming& host, const std::optional<MediaClipAnchor>& anchor, const ClipFilterContext& clip);

// The track compiler's entry for one media clip. With `effects` off the
// clip's grade and effects are left out and no filter is made.
CompileResult<CompiledVideoFilterStack> compile_video_filters(const types::clip::Clip& clip,
                                                              const EffectHostTiming& host, bool effects,
                                                              std::uint32_t clip_timeline_start_frame,
                                                              std::uint32_t clip_source_start_frame,
                                                              const ClipFilterContext& context);

// Whether a grade changes the rendered picture: false only when it makes no
// filter or nothing but exactly neutral basic-colour filters; a grade that
// does not compile counts as reaching the render.
bool color_ops_reach_the_render(const types::ColorOps& color_ops);

}  // namespace tavik::mlt_engine::compiler
