#pragma once
// Small builders for the effect compiler tests: effects with fixed ids,
// keyframed values, and the filter stack run over effects alone.

#include <string>
#include <utility>
#include <vector>

#include "effect_filters/video_filter_stack.hpp"

namespace tavik::test::compiler {

namespace mc = mlt_engine::compiler;

inline utils::Uuid fixed_id(std::string_view name) { return utils::Uuid::v5(utils::Uuid{}, name); }

inline const std::string& owner_text() {
    static const std::string owner = fixed_id("clip").to_string();
    return owner;
}

// The context label of an effect made by `effect` below.
inline std::string label_of(const types::VideoEffect& effect) {
    return mc::effect_context_label(owner_text(), effect.id);
}

inline types::VideoEffect effect(types::VideoEffectParams params, std::string_view id = "effect") {
    types::VideoEffect out;
    out.id = fixed_id(id);
    out.params = std::move(params);
    return out;
}

inline types::AnimatableValue<double> linear_keys(std::vector<std::pair<types::Time, double>> keys) {
    types::Animated<double> out;
    for (const auto& [t, v] : keys) out.keyframes.push_back(types::Keyframe<double>{t, v, types::easing::Linear{}});
    return out;
}

// 30 fps over 90 frames unless told otherwise; a media-clip anchor at 0, 0.
inline mc::CompileResult<mc::CompiledVideoFilterStack> stack_of(
    std::vector<types::VideoEffect> effects, mc::EffectHostTiming host = {30, 1, 90},
    std::optional<mc::MediaClipAnchor> anchor = mc::MediaClipAnchor{0, 0},
    const mc::ClipFilterContext& clip = mc::ClipFilterContext{}) {
    return mc::compile_video_filter_stack_with_grade(types::ColorOps{}, effects, owner_text(), host, anchor, clip);
}

// "ok" or the display text of the error.
inline std::string outcome(const mc::CompileResult<mc::CompiledVideoFilterStack>& r) {
    return r ? "ok" : r.error().message();
}

}  // namespace tavik::test::compiler
