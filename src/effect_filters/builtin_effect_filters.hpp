#pragma once
// The sixteen effect kinds the filter stack compiles itself rather than
// through a compiler of their own: blurs, sharpen, mirror, wave, find
// edges, posterize, levels, colour pass, median, posterize time, block
// dissolve, timecode, the stabiliser, track matte key and mosaic.

#include <optional>
#include <string_view>

#include "effect_filters/clip_filter_context.hpp"
#include "effect_filters/compile_error.hpp"
#include "effect_filters/effect_range.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/video_effect.hpp"

namespace tavik::mlt_engine::compiler {

struct BuiltinEffectInput {
    const types::VideoEffect& effect;
    std::string_view label;  // the effect context label
    const EffectWindow& window;
    const std::optional<MediaClipAnchor>& anchor;
    const ClipFilterContext& clip;
};

// Whether `params` is one of the kinds compiled here.
bool is_builtin_effect(const types::VideoEffectParams& params);

// The kind's filter, or nothing when the effect would leave the picture
// unchanged. Only for kinds where is_builtin_effect holds.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_builtin_effect(const BuiltinEffectInput& input);

}  // namespace tavik::mlt_engine::compiler
