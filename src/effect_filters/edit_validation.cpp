#include "effect_filters/edit_validation.hpp"

#include <utility>

#include "effect_filters/audio_effects.hpp"
#include "effect_filters/effect_range.hpp"
#include "effect_filters/frame_time.hpp"
#include "effect_filters/scalar_validation.hpp"
#include "effect_filters/video_filter_stack.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

CompileResult<void> compile_alone(const types::VideoEffect& effect, std::string_view owner,
                                  const EffectHostTiming& host) {
    // No media block: the stabiliser is checked on its own, and edit
    // validation never starts an analysis.
    const ClipFilterContext clip{};
    const types::ColorOps no_grade{};
    const auto stack = compile_video_filter_stack_with_grade(no_grade, std::span(&effect, 1), owner, host,
                                                             MediaClipAnchor{0, 0}, clip);
    if (!stack) return std::unexpected(std::move(stack.error()));
    return {};
}

}  // namespace

CompileResult<void> validate_video_effect_for_edit(const types::VideoEffect& effect,
                                                   const types::clip::ClipItem& clip, double sequence_fps) {
    const auto rate = utils::frame_rate::approximate_fps_to_rational(sequence_fps);
    const types::Time duration = clip.timeline_out() - clip.timeline_in();
    const auto frames = time_to_frame(duration, rate.numerator, rate.denominator, "effect host duration");
    if (!frames) return std::unexpected(frames.error());
    const EffectHostTiming host{rate.numerator, rate.denominator, *frames};

    const std::string owner = clip.id().to_string();
    const std::string label = effect_context_label(owner, effect.id);
    if (auto window = compile_effect_window(effect.range, host, label); !window) {
        return std::unexpected(std::move(window.error()));
    }

    if (const auto* warp = std::get_if<types::effect_kind::WarpStabilizer>(&effect.params)) {
        if (auto ok = validate_warp_parameters(warp->method, label, warp->smoothness); !ok) return ok;
        if (!effect.animations.empty()) return unsupported<void>("WarpStabilizer animation channel", label);
        return {};
    }

    // The stack skips a switched-off effect, so the copy is switched on.
    types::VideoEffect candidate = effect;
    candidate.enabled = true;
    candidate.animations.clear();
    // Every static value must hold, even where a channel overrides it.
    if (auto ok = compile_alone(candidate, owner, host); !ok) return ok;
    if (effect.animations.empty()) return {};
    candidate.animations = effect.animations;
    return compile_alone(candidate, owner, host);
}

CompileResult<void> validate_audio_effect_for_edit(const types::AudioEffect& effect, const utils::Uuid& clip_id) {
    types::AudioEffect candidate = effect;
    candidate.enabled = true;
    const std::string label = effect_context_label(clip_id.to_string(), effect.id);
    if (auto chain = compile_audio_effect_chain(std::span(&candidate, 1), label); !chain) {
        return std::unexpected(std::move(chain.error()));
    }
    return {};
}

}  // namespace tavik::mlt_engine::compiler
