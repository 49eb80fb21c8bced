#include "mlt_engine/flat_compiler/compiler_convert_audio.hpp"

#include <algorithm>
#include <cmath>

#include "bridge/to_ast_anim.hpp"
#include "bridge/to_ast_ops.hpp"
#include "effects/animation_resolve.hpp"
#include "bridge/compiler_time.hpp"

namespace tavik::state::compiler_convert_audio {

namespace ast = taviklang::ast;

namespace {

constexpr double kEpsilon = 0x1p-52;
// How far a product of two ramps may stray from the true product: far below
// what a mix-down can hear, and a handful of keys for a whole fade.
constexpr double kProductTolerance = 1e-4;

// With automation off only one value of the track counts: its static value,
// else its first keyframe, else `neutral`.
double first_value(const types::AnimatableValue<double>& value, double neutral) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&value)) return fixed->value;
    const auto& keys = std::get<types::Animated<double>>(value).keyframes;
    return keys.empty() ? neutral : keys.front().value;
}

ast::AnimatableValue<double> scaled(ast::KeyframeTrack<double> track, double factor) {
    for (auto& key : track.keyframes) key.value *= factor;
    return ast::AnimatableValue<double>::animated(std::move(track));
}

double sample(const std::vector<ast::Keyframe<double>>& keys, double t) {
    if (keys.empty()) return 1.0;
    if (t <= keys.front().time.time.to_seconds()) return keys.front().value;
    if (t >= keys.back().time.time.to_seconds()) return keys.back().value;
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const double t1 = keys[i].time.time.to_seconds();
        if (t > t1) continue;
        const double t0 = keys[i - 1].time.time.to_seconds();
        if (t1 - t0 <= kEpsilon) return keys[i].value;
        const double f = (t - t0) / (t1 - t0);
        return keys[i - 1].value + (keys[i].value - keys[i - 1].value) * f;
    }
    return keys.back().value;
}

}  // namespace

types::AnimatableValue<double> effective_track_curve(const types::AnimatableValue<double>& value,
                                                     types::AutomationMode mode, double neutral) {
    if (mode == types::AutomationMode::Off) return types::Static<double>{first_value(value, neutral)};
    return value;
}

types::AnimatableValue<double> shifted(types::AnimatableValue<double> value, const types::Time& offset) {
    if (auto* animated = std::get_if<types::Animated<double>>(&value)) {
        for (auto& key : animated->keyframes) key.time = key.time + offset;
    }
    return value;
}

types::AnimatableValue<double> on_clip_clock(const types::AnimatableValue<double>& value,
                                             const types::Time& clip_start) {
    const auto* animated = std::get_if<types::Animated<double>>(&value);
    if (animated == nullptr || animated->keyframes.empty()) return value;
    const auto& keys = animated->keyframes;
    std::size_t first = 0;
    while (first < keys.size() && compiler_time::exact_compare(keys[first].time, clip_start) < 0) ++first;
    types::Animated<double> local;
    const bool starts_on_a_key =
        first < keys.size() && compiler_time::exact_compare(keys[first].time, clip_start) == 0;
    if (first > 0 && !starts_on_a_key) {
        // A hold stays a hold; any other easing continues as a straight
        // line from the value the curve has reached.
        types::Keyframe<double> start;
        start.time = types::Time{0, 1};
        start.value = effects::sample_keyframes_f64(keys, clip_start.to_seconds());
        if (std::holds_alternative<types::easing::Hold>(keys[first - 1].easing)) start.easing = keys[first - 1].easing;
        local.keyframes.push_back(start);
    }
    for (std::size_t i = first; i < keys.size(); ++i) {
        types::Keyframe<double> key = keys[i];
        key.time = key.time - clip_start;
        local.keyframes.push_back(std::move(key));
    }
    return local;
}

rt::ResolvedAudioOps convert_clip_audio_ops(const types::clip::Clip& clip) {
    const ast::AudioOps effects = bridge::audio_effects_to_audio_ops(clip.audio_volume, clip.audio_effects);
    rt::ResolvedAudioOps out;
    out.volume = bridge::animatable_f64_to_ast(clip.audio_volume);
    out.eq = effects.eq;
    out.compressor = effects.compressor;
    out.limiter = effects.limiter;
    out.reverb = effects.reverb;
    out.denoise = effects.denoise;
    out.gate = effects.gate;
    out.parametric_eq = effects.parametric_eq;
    out.de_esser = effects.de_esser;
    out.mute = clip.audio_muted;
    return out;
}

std::vector<ast::Keyframe<double>> merge_keyframes_product(const std::vector<ast::Keyframe<double>>& clip,
                                                           const std::vector<ast::Keyframe<double>>& track,
                                                           double master) {
    std::vector<ast::Duration> times;
    for (const auto* keys : {&clip, &track}) {
        for (const auto& k : *keys) times.push_back(k.time);
    }
    std::stable_sort(times.begin(), times.end(), [](const ast::Duration& a, const ast::Duration& b) {
        return a.time.to_seconds() < b.time.to_seconds();
    });
    const auto at = [&](double t) { return sample(clip, t) * sample(track, t) * master; };
    std::vector<ast::Keyframe<double>> out;
    std::optional<double> previous;
    for (const auto& time : times) {
        const double t = time.time.to_seconds();
        if (previous && std::abs(t - *previous) < kEpsilon) continue;
        // Two ramps multiply into a curve, not a ramp: keys in between keep
        // the straight pieces within a small step of it. The middle's miss
        // falls with the square of the pieces' number.
        if (previous) {
            const double t0 = *previous;
            const double miss = std::abs(at((t0 + t) / 2) - (at(t0) + at(t)) / 2);
            const int pieces = std::clamp(static_cast<int>(std::ceil(std::sqrt(miss / kProductTolerance))), 1, 64);
            for (int i = 1; i < pieces; ++i) {
                const ast::Duration between = ast::Duration::from_secs(t0 + (t - t0) * i / pieces);
                out.push_back({between, at(between.time.to_seconds()), {}, std::nullopt, std::nullopt});
            }
        }
        previous = t;
        out.push_back({time, at(t), {}, std::nullopt, std::nullopt});
    }
    return out;
}

namespace {

// a(t) × b(t) × factor.
ast::AnimatableValue<double> product(const ast::AnimatableValue<double>& a, const ast::AnimatableValue<double>& b,
                                     double factor) {
    if (a.is_static() && b.is_static()) {
        return ast::AnimatableValue<double>::fixed(factor * *a.static_value() * *b.static_value());
    }
    if (a.is_static()) return scaled(*b.track(), factor * *a.static_value());
    if (b.is_static()) return scaled(*a.track(), factor * *b.static_value());
    return ast::AnimatableValue<double>::animated({merge_keyframes_product(a.track()->keyframes, b.track()->keyframes,
                                                                           factor)});
}

ast::AnimatableValue<double> clip_local(const types::AnimatableValue<double>& curve, const types::Time& clip_start) {
    return bridge::animatable_f64_to_ast(on_clip_clock(curve, clip_start));
}

}  // namespace

rt::ResolvedAudioOps bake_track_audio(rt::ResolvedAudioOps ops, const TrackAudioContext& context,
                                      const types::Time& clip_start) {
    const ast::AnimatableValue<double> track =
        clip_local(effective_track_curve(context.volume, context.automation_mode, 1.0), clip_start);
    const ast::AnimatableValue<double> clip = ops.volume ? *ops.volume : ast::AnimatableValue<double>::fixed(1.0);
    ast::AnimatableValue<double> volume = product(clip, track, context.master_volume);
    for (const auto& nested : context.nested_volumes) volume = product(volume, clip_local(nested, clip_start), 1.0);
    ops.volume = std::move(volume);

    const ast::AnimatableValue<double> pan =
        clip_local(effective_track_curve(context.pan, context.automation_mode, 0.0), clip_start);
    // A centred static pan leaves the clip's own as it was.
    if (!pan.is_static() || std::abs(*pan.static_value()) > kEpsilon) ops.pan = pan;

    if (context.muted || context.muted_by_solo) ops.mute = true;
    return ops;
}

namespace {

ast::CrossfadeCurve curve_of(types::CrossfadeCurve curve) {
    switch (curve) {
        case types::CrossfadeCurve::Linear: return ast::CrossfadeCurve::Linear;
        case types::CrossfadeCurve::EqualPower: return ast::CrossfadeCurve::EqualPower;
        case types::CrossfadeCurve::EqualGain: return ast::CrossfadeCurve::Linear;
        case types::CrossfadeCurve::ExponentialFade: return ast::CrossfadeCurve::Exponential;
    }
    return ast::CrossfadeCurve::Linear;
}

rt::SegmentCrossfade crossfade_of(const types::AudioCrossfade& fade) {
    return {ast::Duration::from_rational(fade.duration.num, fade.duration.den), curve_of(fade.curve)};
}

}  // namespace

void apply_explicit_audio_crossfades(const std::vector<ClipSegment>& pairs, std::vector<rt::RenderSegment>& segments) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [clip, index] = pairs[i];
        if (index >= segments.size()) continue;
        if (clip->audio_crossfade_in) {
            segments[index].crossfade_in = crossfade_of(*clip->audio_crossfade_in);
        } else if (i > 0 && pairs[i - 1].first->audio_crossfade_out) {
            segments[index].crossfade_in = crossfade_of(*pairs[i - 1].first->audio_crossfade_out);
        }
    }
}

}  // namespace tavik::state::compiler_convert_audio
