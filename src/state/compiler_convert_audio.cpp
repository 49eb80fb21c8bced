#include "state/compiler_convert_audio.hpp"

#include <algorithm>
#include <cmath>

#include "bridge/to_ast_anim.hpp"
#include "bridge/to_ast_ops.hpp"

namespace tavik::state::compiler_convert_audio {

namespace ast = taviklang::ast;

namespace {

constexpr double kEpsilon = 0x1p-52;

// With automation off only one value of the track counts: its static value,
// else its first keyframe, else `neutral`.
double first_value(const types::AnimatableValue<double>& value, double neutral) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&value)) return fixed->value;
    const auto& keys = std::get<types::Animated<double>>(value).keyframes;
    return keys.empty() ? neutral : keys.front().value;
}

ast::AnimatableValue<double> track_curve(const types::AnimatableValue<double>& value, types::AutomationMode mode,
                                         double neutral) {
    if (mode == types::AutomationMode::Off) return ast::AnimatableValue<double>::fixed(first_value(value, neutral));
    return bridge::animatable_f64_to_ast(value);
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
    std::vector<ast::Keyframe<double>> out;
    std::optional<double> previous;
    for (const auto& time : times) {
        const double t = time.time.to_seconds();
        if (previous && std::abs(t - *previous) < kEpsilon) continue;
        previous = t;
        out.push_back({time, sample(clip, t) * sample(track, t) * master, {}, std::nullopt, std::nullopt});
    }
    return out;
}

rt::ResolvedAudioOps bake_track_audio(rt::ResolvedAudioOps ops, const TrackAudioContext& context) {
    const double m = context.master_volume;
    const ast::AnimatableValue<double> track = track_curve(context.volume, context.automation_mode, 1.0);
    const ast::AnimatableValue<double> clip = ops.volume ? *ops.volume : ast::AnimatableValue<double>::fixed(1.0);
    if (clip.is_static() && track.is_static()) {
        ops.volume = ast::AnimatableValue<double>::fixed(m * *clip.static_value() * *track.static_value());
    } else if (clip.is_static()) {
        ops.volume = scaled(*track.track(), m * *clip.static_value());
    } else if (track.is_static()) {
        ops.volume = scaled(*clip.track(), m * *track.static_value());
    } else {
        ops.volume = ast::AnimatableValue<double>::animated(
            {merge_keyframes_product(clip.track()->keyframes, track.track()->keyframes, m)});
    }

    const ast::AnimatableValue<double> pan = track_curve(context.pan, context.automation_mode, 0.0);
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
