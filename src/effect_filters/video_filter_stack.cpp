#include "effect_filters/video_filter_stack.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "effect_filters/basic_3d.hpp"
#include "effect_filters/builtin_effect_filters.hpp"
#include "effect_filters/channel_mixer.hpp"
#include "effect_filters/cineon.hpp"
#include "effect_filters/color_grade.hpp"
#include "effect_filters/color_key.hpp"
#include "effect_filters/corner_pin.hpp"
#include "effect_filters/drop_shadow.hpp"
#include "effect_filters/effect_range.hpp"
#include "effect_filters/film_texture.hpp"
#include "effect_filters/four_color_gradient.hpp"
#include "effect_filters/lens_flare.hpp"
#include "effect_filters/lighting_effects.hpp"
#include "effect_filters/magnify.hpp"
#include "effect_filters/tint.hpp"
#include "effect_filters/ultra_key.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

namespace ek = types::effect_kind;
namespace vf = mlt::timeline::video_filter;
using mlt::timeline::VideoFilterSpec;
using Filters = std::vector<VideoFilterSpec>;
using EffectOutput = CompileResult<std::optional<VideoFilterSpec>>;

// Kinds the renderer has no filter for: the stack refuses them by name
// rather than dropping them silently.
bool is_unrendered(const types::VideoEffectParams& params) {
    return std::holds_alternative<ek::BrightnessContrast>(params) ||
           std::holds_alternative<ek::ColorBalance>(params) || std::holds_alternative<ek::HueSaturation>(params) ||
           std::holds_alternative<ek::Crop>(params) || std::holds_alternative<ek::LumetriColor>(params) ||
           std::holds_alternative<ek::AutoReframe>(params);
}

// Appends what one optional-filter step produced.
CompileResult<void> append(Filters& filters, EffectOutput step) {
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step) filters.push_back(std::move(**step));
    return {};
}

// A compiler that always makes a filter, seen as one that may make none.
EffectOutput always(CompileResult<VideoFilterSpec> filter) {
    if (!filter) return std::unexpected(std::move(filter.error()));
    return std::optional<VideoFilterSpec>(std::move(*filter));
}

struct EffectSite {
    const types::VideoEffect& effect;
    std::string_view label;
    const EffectWindow& window;
    const std::optional<MediaClipAnchor>& anchor;
    const ClipFilterContext& clip;
};

// The kinds with a compiler of their own; nothing for the others.
std::optional<EffectOutput> compile_by_own_compiler(const EffectSite& site) {
    const auto& params = site.effect.params;
    const auto& animations = site.effect.animations;
    const std::string_view label = site.label;
    const ScalarTiming timing = site.window.control_timing;
    return std::visit(
        [&](const auto& p) -> std::optional<EffectOutput> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, ek::Grain> || std::is_same_v<P, ek::Glow>) {
                return always(film_texture::compile(site.effect, label));
            } else if constexpr (std::is_same_v<P, ek::LightingEffects>) {
                return always(compile_lighting_effects(p, animations, label, timing));
            } else if constexpr (std::is_same_v<P, ek::FourColorGradient>) {
                return always(compile_four_color_gradient(p, animations, label, timing));
            } else if constexpr (std::is_same_v<P, ek::LensFlare>) {
                return always(compile_lens_flare(p, animations, label, timing));
            } else if constexpr (std::is_same_v<P, ek::ChannelMixer>) {
                return compile_channel_mixer(p, animations, label, timing);
            } else if constexpr (std::is_same_v<P, ek::CineonConverter>) {
                return always(compile_cineon(p, animations, label, timing));
            } else if constexpr (std::is_same_v<P, ek::Tint>) {
                return compile_tint(p, animations, label, timing);
            } else if constexpr (std::is_same_v<P, ek::UltraKey>) {
                return always(compile_ultra_key(p, animations, label, timing));
            } else if constexpr (std::is_same_v<P, ek::ColorKey>) {
                return always(compile_color_key(p, animations, label, timing));
            } else if constexpr (std::is_same_v<P, ek::Basic3D>) {
                return always(compile_basic_3d(p, animations, label, timing));
            } else if constexpr (std::is_same_v<P, ek::CornerPin>) {
                return always(compile_corner_pin(params, animations, label, timing));
            } else if constexpr (std::is_same_v<P, ek::Magnify>) {
                return always(compile_magnify(p, animations, label, timing));
            } else if constexpr (std::is_same_v<P, ek::DropShadow>) {
                return always(compile_drop_shadow(p, animations, label, timing));
            } else {
                return std::nullopt;
            }
        },
        params);
}

EffectOutput compile_effect(const EffectSite& site) {
    const auto& params = site.effect.params;
    if (is_unrendered(params)) return unsupported<std::optional<VideoFilterSpec>>(types::type_name(params), site.label);
    if (is_builtin_effect(params)) {
        return compile_builtin_effect(BuiltinEffectInput{site.effect, site.label, site.window, site.anchor, site.clip});
    }
    if (auto compiled = compile_by_own_compiler(site)) return std::move(*compiled);
    // Every kind is one of the three groups above; a kind added to the
    // catalogue without a compiler is refused by name rather than dropped.
    return unsupported<std::optional<VideoFilterSpec>>(types::type_name(params), site.label);
}

}  // namespace

std::string effect_context_label(std::string_view owner, const utils::Uuid& effect_id) {
    std::string label = "clip ";
    label.append(owner).append(" effect ").append(effect_id.to_string());
    return label;
}

CompileResult<CompiledVideoFilterStack> compile_video_filter_stack_with_grade(
    const types::ColorOps& color_ops, std::span<const types::VideoEffect> effects, std::string_view owner,
    const EffectHostTiming& host, const std::optional<MediaClipAnchor>& anchor, const ClipFilterContext& clip) {
    CompiledVideoFilterStack stack;
    // Grade stages first; the count covers all of them but the input LUT.
    auto grade = compile_color_grade_filters(color_ops, owner, host);
    if (!grade) return std::unexpected(std::move(grade.error()));
    stack.filters = std::move(grade->filters);
    stack.grade_filter_count = grade->grade_filter_count;

    for (const auto& effect : effects) {
        // A switched-off effect is not looked at at all, not even its range.
        if (!effect.enabled) continue;
        const std::string label = effect_context_label(owner, effect.id);
        const auto window = compile_effect_window(effect.range, host, label);
        if (!window) return std::unexpected(std::move(window.error()));
        const std::size_t first_new = stack.filters.size();
        if (auto ok = append(stack.filters, compile_effect(EffectSite{effect, label, *window, anchor, clip})); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
        scope_new_filters(stack.filters, first_new, *window);
    }
    return stack;
}

CompileResult<CompiledVideoFilterStack> compile_video_filters(const types::clip::Clip& clip,
                                                              const EffectHostTiming& host, bool effects,
                                                              std::uint32_t clip_timeline_start_frame,
                                                              std::uint32_t clip_source_start_frame,
                                                              const ClipFilterContext& context) {
    const std::string owner = clip.id.to_string();
    const std::optional<MediaClipAnchor> anchor = MediaClipAnchor{clip_timeline_start_frame, clip_source_start_frame};
    ClipFilterContext own = context;
    own.clip_id = clip.id;
    if (!effects) {
        return compile_video_filter_stack_with_grade(types::ColorOps{}, {}, owner, host, anchor, own);
    }
    return compile_video_filter_stack_with_grade(clip.color_ops, clip.effects, owner, host, anchor, own);
}

bool color_ops_reach_the_render(const types::ColorOps& color_ops) {
    const ClipFilterContext probe{};
    const auto stack = compile_video_filter_stack_with_grade(color_ops, {}, "neutrality probe",
                                                             EffectHostTiming{30, 1, 1}, std::nullopt, probe);
    if (!stack) return true;
    for (const auto& filter : stack->filters) {
        const auto* basic = filter.as<vf::BasicColor>();
        if (basic == nullptr) return true;
        const auto is_static = [](const mlt::timeline::Animated<double>& parameter, double value) {
            return parameter.value == value && !parameter.curve;
        };
        const bool neutral = is_static(basic->brightness, 0.0) && is_static(basic->contrast, 1.0) &&
                             is_static(basic->saturation, 1.0) && is_static(basic->temperature, 0.0) &&
                             is_static(basic->tint, 0.0) && is_static(basic->exposure, 0.0);
        if (!neutral) return true;
    }
    return false;
}

}  // namespace tavik::mlt_engine::compiler
