#include "preview/descriptor/transition_pairing.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/animation_resolve.hpp"
#include "effects/resolve_at.hpp"
#include "preview/descriptor/descriptor_support.hpp"
#include "preview/descriptor/speed_map.hpp"
#include "types/clip/media.hpp"

namespace tavik::preview::descriptor {
namespace {

constexpr double kTolerance = 0.000001;

double frame_secs(double fps) { return std::isfinite(fps) && fps > 0 ? 1.0 / fps : 0.0; }

// |speed| at the clip's start: the static value, the first key, or 1.
double start_speed(const types::clip::Clip& clip) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&clip.speed)) return std::abs(fixed->value);
    const auto& keys = std::get<types::Animated<double>>(clip.speed).keyframes;
    return keys.empty() ? 1.0 : std::abs(keys.front().value);
}

double clamp_by_speed(double h, double s0, double headroom, double v) {
    if (!(v > kEpsilon)) return 0;
    const double lower = -s0 / v;
    const double upper = std::max(headroom / v, lower);
    return std::clamp(h, lower, upper);
}

}  // namespace

std::vector<types::VideoEffect> resolve_active_effects(const std::vector<types::VideoEffect>& effects, double x) {
    std::vector<types::VideoEffect> out;
    for (const types::VideoEffect& e : effects) {
        if (!e.enabled) continue;
        if (e.range && !(e.range->start.to_seconds() <= x && x < e.range->end.to_seconds())) continue;
        const std::string_view kind = types::kVideoEffectKindNames[e.params.index()];
        if (kind == "BrightnessContrast" || kind == "ColorBalance" || kind == "HueSaturation" || kind == "Crop" ||
            kind == "LumetriColor" || kind == "AutoReframe") {
            continue;
        }
        types::VideoEffect kept{e.id, e.enabled, effects::resolve_effect_params(e, x), e.range, {}};
        out.push_back(std::move(kept));
    }
    return out;
}

std::optional<std::uint32_t> transition_code(const types::Transition& tr) {
    using T = types::TransitionType;
    using D = types::TransitionDirection;
    switch (tr.transition_type) {
        case T::Dissolve:
        case T::NonAdditiveDissolve:
        case T::Fade:
            return 0;
        case T::DipToBlack: return 8;
        case T::DipToWhite: return 9;
        case T::FilmDissolve: return 32;
        case T::AdditiveDissolve: return 34;
        case T::MorphCut: return 36;
        case T::BlurDissolve: return 33;
        case T::ClockWipe: return 28;
        case T::Wipe:
            if (!tr.direction) return 0;
            switch (*tr.direction) {
                case D::Left: return 1;
                case D::Right: return 2;
                case D::Up: return 3;
                case D::Down: return 4;
            }
            return 0;
        case T::IrisOpen: return 5;
        case T::IrisClose: return 6;
        case T::Radial: return 7;
        case T::Split: return tr.direction && (*tr.direction == D::Up || *tr.direction == D::Down) ? 30 : 29;
        case T::Glitch: return 31;
        case T::LumaFade: return 10;
        case T::PageTurn: return 35;
        case T::Slide:
        case T::Push:
        case T::Cover:
        case T::Reveal:
        case T::Squeeze:
        case T::ZoomIn:
        case T::ZoomOut:
        case T::Pixelize:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TransitionWindow> transition_window(const types::clip::Clip& a, const types::clip::Clip& b, double t) {
    const types::Transition* tr = a.transition_out ? &*a.transition_out : (b.transition_in ? &*b.transition_in : nullptr);
    if (tr == nullptr) return std::nullopt;
    const double d = tr->duration.to_seconds();
    const double c = a.timeline_out.to_seconds();
    const double b_in = b.timeline_in.to_seconds();
    if (!(c - d - kTolerance <= b_in && b_in <= c + kTolerance)) return std::nullopt;
    const auto code = transition_code(*tr);
    if (!code || !(d > 0)) return std::nullopt;
    double s = c;
    switch (tr->alignment) {
        case types::TransitionAlign::Start: s = c; break;
        case types::TransitionAlign::End: s = c - d; break;
        case types::TransitionAlign::Center: s = c - d / 2; break;
    }
    if (!(s <= t && t < s + d)) return std::nullopt;
    return TransitionWindow{*code, std::clamp((t - s) / d, 0.0, 1.0)};
}

double media_duration_secs(const types::clip::Clip& clip, double item_duration) {
    return item_duration > 0 ? item_duration : clip.source_out.to_seconds();
}

double clamped_transition_offset(const types::clip::Clip& clip, double m, double t, double fps) {
    const double s0 = clip.source_in.to_seconds();
    const double headroom = std::max(m - frame_secs(fps), 0.0) - s0;
    return clamp_by_speed(t - clip.timeline_in.to_seconds(), s0, headroom, start_speed(clip));
}

double transition_source_offset_secs(const types::clip::Clip& clip, double m, double t, double fps) {
    const double h = t - clip.timeline_in.to_seconds();
    const double s0 = clip.source_in.to_seconds();
    const double headroom = std::max(m - frame_secs(fps), 0.0) - s0;
    if (const auto* animated = std::get_if<types::Animated<double>>(&clip.speed)) {
        if (auto map = SpeedMap::from_keyframes(animated->keyframes)) {
            const double lower = map->timeline_at(-s0);
            const double upper = std::max(map->timeline_at(headroom), lower);
            return std::clamp(h, lower, upper);
        }
    }
    // |speed| sampled at clip time 0.
    const double v = std::abs(std::holds_alternative<types::Static<double>>(clip.speed)
                                  ? std::get<types::Static<double>>(clip.speed).value
                                  : effects::sample_animatable_f64(clip.speed, 0.0));
    return clamp_by_speed(h, s0, headroom, v);
}

}  // namespace tavik::preview::descriptor
