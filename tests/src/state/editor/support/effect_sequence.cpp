#include "src/state/editor/support/effect_sequence.hpp"

#include <array>
#include <random>
#include <string>
#include <vector>

#include "src/state/editor/support/random_sequence.hpp"
#include "state/editor/caption_anchor.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/transition_ops.hpp"

namespace tavik::test::editor {

namespace {

namespace ce = commands::edit;
using commands::sequence::ClipEdge;
using commands::sequence::KeyframeProp;
using types::DimensionValue;
using types::Time;

class EffectDice {
public:
    explicit EffectDice(std::uint64_t seed) : rng_(seed * 0x9e3779b97f4a7c15ULL + 0x51ed) {}
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    // A multiple of 1/8 in [lo, hi]: exact in binary and in JSON.
    double eighths(int lo, int hi) { return between(lo * 8, hi * 8) / 8.0; }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[static_cast<std::size_t>(between(0, static_cast<int>(from.size()) - 1))];
    }

private:
    std::mt19937_64 rng_;
};

// Ids of the generator: name-based, so a seed always gives the same ones.
utils::Uuid fx_id(std::uint64_t seed, int& counter) {
    static const utils::Uuid space = *utils::Uuid::parse("0b7e9a52-61c4-4d0f-8e3a-5c2f1d7b9e41");
    return utils::Uuid::v5(space, std::to_string(seed) + ":" + std::to_string(counter++));
}

// Kinds that stay in an effect list (never folded into the grade).
const std::vector<std::string> kLaneVideoKinds{"GaussianBlur", "Glow", "Sharpen", "Mosaic", "Tint", "Mirror"};
const std::vector<std::string> kAudioKinds{"Eq3Band", "Compressor", "Limiter", "Reverb", "DeNoise", "Gate"};

types::MaskShape random_shape(EffectDice& d) {
    switch (d.between(0, 2)) {
        case 0: return types::mask_shape::Ellipse{d.eighths(0, 1), d.eighths(0, 1), d.eighths(0, 1), d.eighths(0, 1)};
        case 1: return types::mask_shape::Rect{d.eighths(0, 1), d.eighths(0, 1), d.eighths(0, 1), d.eighths(0, 1)};
        default: {
            types::mask_shape::FreeForm f;
            for (int i = d.between(3, 5); i > 0; --i) {
                f.points.push_back({d.eighths(0, 1), d.eighths(0, 1), 0, 0, 0, 0});
            }
            f.closed = d.chance(50);
            return f;
        }
    }
}

types::KeyframeTrack<types::BezierPath> random_path_track(EffectDice& d, double fps) {
    types::KeyframeTrack<types::BezierPath> t;
    for (int i = 0; i < d.between(1, 3); ++i) {
        types::BezierPath path;
        for (int p = 0; p < 3; ++p) path.push_back({d.eighths(0, 1), d.eighths(0, 1), 0, 0, 0, 0});
        t.keyframes.push_back({Time::from_frames(i * 10, fps), std::move(path), types::easing::Linear{}});
    }
    return t;
}

types::MaskParams random_mask_params(EffectDice& d) {
    return {d.eighths(0, 4), d.eighths(-2, 2), d.eighths(0, 1), d.chance(30),
            static_cast<types::MaskBlendMode>(d.between(0, 2))};
}

types::VideoEffect lane_effect(EffectDice& d, std::uint64_t seed, int& counter) {
    auto e = *types::VideoEffect::new_default(d.pick(kLaneVideoKinds));
    e.id = fx_id(seed, counter);
    e.enabled = d.chance(80);
    return e;
}

// One channel each lane kind accepts; none for Glow, which animates nothing.
std::string_view animated_channel(const types::VideoEffectParams& params) {
    const std::string_view kind = types::type_name(params);
    if (kind == "GaussianBlur") return "radius";
    if (kind == "Sharpen" || kind == "Tint") return "amount";
    if (kind == "Mirror") return "angle";
    if (kind == "Mosaic") return "horizontal_blocks";
    return {};
}

types::AudioEffect audio_effect(EffectDice& d, std::uint64_t seed, int& counter) {
    auto e = *types::AudioEffect::new_default(d.pick(kAudioKinds));
    e.id = fx_id(seed, counter);
    e.enabled = d.chance(80);
    return e;
}

template <class T>
types::AnimatableValue<T> two_keys(const T& a, const T& b, double fps, int frames) {
    return types::Animated<T>{{{Time{}, a, types::easing::Linear{}},
                               {Time::from_frames(frames, fps), b, types::easing::EaseIn{}}}};
}

types::Transition random_transition(EffectDice& d, const utils::Uuid& clip, ClipEdge edge, double fps) {
    types::Transition t;
    t.id = d.chance(70) ? state::editor::transition_id(clip, edge) : utils::Uuid::v5(clip, "older transition");
    t.transition_type = static_cast<types::TransitionType>(d.between(0, 25));
    t.duration = Time::from_frames(d.between(1, 12), fps);
    t.alignment = static_cast<types::TransitionAlign>(d.between(0, 2));
    if (d.chance(50)) t.direction = static_cast<types::TransitionDirection>(d.between(0, 3));
    if (d.chance(50)) t.feather = d.eighths(0, 1);
    return t;
}

void decorate_media(types::clip::Clip& clip, bool on_audio, EffectDice& d, std::uint64_t seed, int& counter,
                    double fps) {
    const int frames = std::max<std::int64_t>(1, clip.duration().to_frames(fps));
    if (!on_audio) {
        for (int i = d.between(0, 2); i > 0; --i) clip.effects.push_back(lane_effect(d, seed, counter));
        if (!clip.effects.empty() && d.chance(40)) {
            // A channel the effect's kind animates, so that the sequence
            // compiles and switching the effect back on is never refused.
            auto& front = clip.effects.front();
            if (const auto channel = animated_channel(front.params); !channel.empty()) {
                front.animations[std::string(channel)] = two_keys(1.0, 10.0, fps, frames / 2);
            }
        }
        if (!clip.effects.empty() && d.chance(30)) {
            clip.effects.back().range = types::EffectTimeRange{Time{}, Time::from_frames(frames / 2, fps)};
        }
        for (int i = d.between(0, 2); i > 0; --i) {
            types::Mask m{fx_id(seed, counter), random_shape(d), random_mask_params(d), std::nullopt};
            if (d.chance(40)) m.path_keyframes = random_path_track(d, fps);
            clip.masks.push_back(std::move(m));
        }
        if (d.chance(40)) clip.opacity = two_keys(1.0, 0.5, fps, frames / 2);
        if (d.chance(30)) {
            clip.spatial.position = two_keys(types::Position{DimensionValue::percent(50), DimensionValue::percent(50)},
                                             types::Position{DimensionValue::px(100), DimensionValue::percent(25)}, fps,
                                             frames / 2);
        } else if (d.chance(30)) {
            clip.spatial.position = types::Static<types::Position>{{DimensionValue::px(10), DimensionValue::px(20)}};
        }
        if (d.chance(30)) clip.spatial.scale = types::Static<types::Scale>{{DimensionValue::percent(80), DimensionValue::percent(90)}};
        if (d.chance(30)) clip.spatial.rotation = types::Static<double>{d.eighths(-90, 90)};
        if (d.chance(30)) clip.color_ops.brightness = types::Static<double>{d.eighths(-20, 20)};
        if (d.chance(40)) clip.transition_in = random_transition(d, clip.id, ClipEdge::In, fps);
        if (d.chance(40)) clip.transition_out = random_transition(d, clip.id, ClipEdge::Out, fps);
    } else {
        for (int i = d.between(0, 2); i > 0; --i) clip.audio_effects.push_back(audio_effect(d, seed, counter));
        if (d.chance(40)) clip.audio_volume = two_keys(1.0, 0.25, fps, frames / 2);
        if (d.chance(40)) {
            clip.audio_crossfade_in = types::AudioCrossfade{Time::from_frames(d.between(1, 10), fps),
                                                            static_cast<types::CrossfadeCurve>(d.between(0, 3))};
        }
        if (d.chance(30)) clip.audio_crossfade_out = types::AudioCrossfade{Time::from_frames(3, fps), types::CrossfadeCurve::EqualPower};
        if (d.chance(30)) clip.audio_source_in = clip.source_in;
    }
}

// A command kind of the two families, by number.
constexpr int kKinds = 34;

struct Target {
    utils::Uuid clip_id;
    const types::clip::ClipItem* item = nullptr;  // null for an unknown id
    const types::Track* track = nullptr;
};

template <class T>
utils::Uuid id_in(EffectDice& d, const std::vector<T>* items, std::uint64_t seed, int& counter) {
    if (items != nullptr && !items->empty() && d.chance(85)) return d.pick(*items).id;
    return fx_id(seed + 1000003, counter);
}

}  // namespace

types::Sequence random_effect_sequence(std::uint64_t seed) {
    types::Sequence s = random_sequence(seed);
    EffectDice d(seed);
    int counter = 0;
    for (auto& track : s.tracks) {
        for (auto& item : track.clips) {
            if (auto* m = item.get_if<types::clip::Clip>()) {
                decorate_media(*m, track.track_type == types::TrackType::Audio, d, seed, counter, s.fps);
            }
        }
    }
    // An adjustment layer and a colour matte after the first video track's
    // last clip.
    auto& video = s.tracks.front();
    Time end = video.clips.empty() ? Time{} : video.clips.back().timeline_out();
    types::clip::AdjustmentLayerClip adj;
    adj.id = fx_id(seed, counter);
    adj.track_id = video.id;
    adj.timeline_in = end;
    adj.timeline_out = end + Time::from_frames(25, s.fps);
    adj.opacity = types::Static<double>{1.0};
    if (d.chance(50)) adj.effects.push_back(lane_effect(d, seed, counter));
    if (d.chance(50)) adj.color_ops.contrast = types::Static<double>{10};
    video.clips.push_back(std::move(adj));
    types::clip::ColorMatteClip matte;
    matte.id = fx_id(seed, counter);
    matte.track_id = video.id;
    matte.timeline_in = end + Time::from_frames(25, s.fps);
    matte.timeline_out = end + Time::from_frames(40, s.fps);
    matte.color = "#336699";
    matte.opacity = types::Static<double>{1.0};
    video.clips.push_back(std::move(matte));
    state::editor::sort_clips(video.clips);
    // Linked cues where the editor keeps them, so that an edit's finishing
    // pass has nothing of its own to change.
    state::editor::caption_anchor::sync_linked_caption_cues(s);
    return s;
}

commands::edit::EditCommand random_effect_command(const types::Sequence& sequence, std::uint64_t seed,
                                                  const EffectCommandOptions& options) {
    EffectDice d(seed ^ 0x5a5a5a5aULL);
    int counter = 0;
    std::vector<Target> targets;
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) targets.push_back({item.id(), &item, &track});
    }
    Target target{fx_id(seed + 2000003, counter)};
    if (!targets.empty() && d.chance(92)) target = d.pick(targets);
    const auto& clip_id = target.clip_id;

    const types::clip::Clip* media = target.item ? target.item->get_if<types::clip::Clip>() : nullptr;
    const std::vector<types::VideoEffect>* video_effects = nullptr;
    if (media) video_effects = &media->effects;
    if (target.item) {
        if (const auto* a = target.item->get_if<types::clip::AdjustmentLayerClip>()) video_effects = &a->effects;
    }
    const std::vector<types::Mask>* masks = media ? &media->masks : nullptr;
    const std::vector<types::AudioEffect>* audio = media ? &media->audio_effects : nullptr;
    const double fps = sequence.fps;
    const auto frame_time = [&](int lo, int hi) { return Time::from_frames(d.between(lo, hi), fps); };
    const auto edge = [&] { return d.chance(50) ? ClipEdge::In : ClipEdge::Out; };
    const auto keyframe_prop = [&] {
        for (;;) {
            const auto p = static_cast<KeyframeProp>(d.between(0, 7));
            if (p != KeyframeProp::Speed || options.speed_keyframes) return p;
        }
    };
    const auto keyframe_value = [&](KeyframeProp p) -> commands::sequence::KeyframeValue {
        const bool dimension = p != KeyframeProp::Opacity && p != KeyframeProp::Volume && p != KeyframeProp::Speed &&
                               p != KeyframeProp::Rotation;
        if (d.chance(10) ? !dimension : dimension) return DimensionValue::percent(d.eighths(0, 100));
        return p == KeyframeProp::Speed ? d.eighths(1, 4) : d.eighths(0, 1);
    };
    // A keyframe time that exists on the property more often than not: the
    // generator's keys sit at 0 and at half the clip.
    const auto key_time = [&] {
        const int frames = target.item ? std::max<std::int64_t>(1, (target.item->timeline_out() - target.item->timeline_in()).to_frames(fps)) : 10;
        switch (d.between(0, 2)) {
            case 0: return Time{};
            case 1: return Time::from_frames(frames / 2, fps);
            default: return frame_time(1, frames);
        }
    };

    for (;;) {
        switch (d.between(0, kKinds - 1)) {
            case 0: {
                types::ColorOps ops;
                ops.brightness = types::Static<double>{d.eighths(-50, 50)};
                if (d.chance(50)) ops.saturation = types::Static<double>{d.eighths(-50, 50)};
                return ce::SetClipColorOps{clip_id, ops};
            }
            case 1:
                if (!options.property_inverses) continue;
                {
                    const auto p = keyframe_prop();
                    return ce::AddKeyframe{clip_id, p, key_time(), keyframe_value(p)};
                }
            case 2:
                if (!options.property_inverses) continue;
                return ce::RemoveKeyframe{clip_id, keyframe_prop(), key_time()};
            case 3:
                if (!options.property_inverses) continue;
                {
                    const auto p = keyframe_prop();
                    std::optional<commands::sequence::KeyframeValue> value;
                    if (d.chance(50)) value = keyframe_value(p);
                    return ce::MoveKeyframe{clip_id, p, key_time(), key_time(), value};
                }
            case 4:
                if (!options.property_inverses) continue;
                return ce::SetKeyframeEasing{clip_id, keyframe_prop(), ce::Index{static_cast<std::size_t>(d.between(0, 2))},
                                             d.chance(50) ? types::EasingType{types::easing::Hold{}}
                                                          : types::EasingType{types::easing::BezierCurve{0.25, 0.1, 0.25, 1}}};
            case 5: {
                std::string kind = d.pick(kLaneVideoKinds);
                const int roll = d.between(0, 9);
                if (roll == 0) kind = "NoSuchEffect";
                if (roll == 1) kind = "BrightnessContrast";
                if (roll == 2) kind = "AutoReframe";
                if (roll == 3 && options.property_inverses) kind = "Crop";
                std::optional<utils::Uuid> id;
                if (d.chance(50)) id = fx_id(seed + 3000003, counter);
                return ce::AddVideoEffect{clip_id, kind, id};
            }
            case 6: return ce::RemoveVideoEffect{clip_id, id_in(d, video_effects, seed, counter)};
            case 7: {
                // Restores of a new effect: a second effect with an id in the
                // list would make the inverse remove the wrong one.
                auto e = *types::VideoEffect::new_default(d.pick(kLaneVideoKinds));
                e.id = fx_id(seed + 4000003, counter);
                return ce::RestoreVideoEffect{clip_id, e, ce::Index{static_cast<std::size_t>(d.between(0, 4))}};
            }
            case 8: {
                const std::string kind = d.chance(85) ? d.pick(kLaneVideoKinds) : std::string("HueSaturation");
                return ce::UpdateVideoEffect{clip_id, id_in(d, video_effects, seed, counter),
                                             *types::default_params(kind)};
            }
            case 9: return ce::SetVideoEffectEnabled{clip_id, id_in(d, video_effects, seed, counter), d.chance(50)};
            case 10: {
                std::optional<types::EffectTimeRange> range;
                if (d.chance(70)) range = types::EffectTimeRange{frame_time(0, 5), frame_time(6, 20)};
                return ce::SetVideoEffectRange{clip_id, id_in(d, video_effects, seed, counter), range};
            }
            case 11: {
                std::optional<types::AnimatableValue<double>> animation;
                if (d.chance(60)) animation = two_keys(d.eighths(0, 5), d.eighths(5, 50), fps, 10);
                return ce::SetVideoEffectParamAnimation{clip_id, id_in(d, video_effects, seed, counter),
                                                        d.chance(50) ? "radius" : "amount", animation};
            }
            case 12: {
                std::optional<utils::Uuid> id;
                if (d.chance(50)) id = fx_id(seed + 5000003, counter);
                return ce::AddMask{clip_id, random_shape(d), id};
            }
            case 13: return ce::RemoveMask{clip_id, id_in(d, masks, seed, counter)};
            case 14: {
                types::Mask m{d.chance(80) ? fx_id(seed + 6000003, counter) : id_in(d, masks, seed, counter),
                              random_shape(d), random_mask_params(d), std::nullopt};
                const std::size_t count = masks ? masks->size() : 0;
                return ce::RestoreMask{clip_id, m, ce::Index{static_cast<std::size_t>(d.between(0, static_cast<int>(count) + 1))}};
            }
            case 15: return ce::UpdateMaskPath{clip_id, id_in(d, masks, seed, counter), random_shape(d)};
            case 16: return ce::UpdateMaskParams{clip_id, id_in(d, masks, seed, counter), random_mask_params(d)};
            case 17: {
                std::optional<types::KeyframeTrack<types::BezierPath>> keys;
                if (d.chance(70)) keys = random_path_track(d, fps);
                return ce::SetMaskPathKeyframes{clip_id, id_in(d, masks, seed, counter), keys};
            }
            case 18: {
                std::optional<utils::Uuid> id;
                if (d.chance(50)) id = fx_id(seed + 7000003, counter);
                return ce::AddAudioEffect{clip_id, d.chance(90) ? d.pick(kAudioKinds) : std::string("Flanger"), id};
            }
            case 19: return ce::RemoveAudioEffect{clip_id, id_in(d, audio, seed, counter)};
            case 20: {
                auto params = types::AudioEffectParams::defaults(static_cast<types::AudioEffectKind>(d.between(0, 7)));
                return ce::UpdateAudioEffect{clip_id, id_in(d, audio, seed, counter), params};
            }
            case 21: return ce::SetAudioEffectEnabled{clip_id, id_in(d, audio, seed, counter), d.chance(50)};
            case 22: {
                auto e = *types::AudioEffect::new_default(d.pick(kAudioKinds));
                e.id = d.chance(85) ? fx_id(seed + 8000003, counter) : id_in(d, audio, seed, counter);
                const std::size_t count = audio ? audio->size() : 0;
                return ce::RestoreAudioEffect{clip_id, e, ce::Index{static_cast<std::size_t>(d.between(0, static_cast<int>(count) + 1))}};
            }
            case 23: {
                static const std::vector<std::string> methods{"Stretch", "Stretch", "Stretch", "Remix", "stretch"};
                const double target_duration = d.chance(10) ? 0.0 : d.eighths(1, 8) / 3;
                return ce::SetAudioRemix{clip_id, d.pick(methods), target_duration};
            }
            case 24: {
                std::optional<Time> in, out;
                if (d.chance(70)) in = frame_time(0, 10);
                if (d.chance(70)) out = frame_time(11, 40);
                return ce::SetAudioSourceRange{clip_id, in, out};
            }
            case 25: {
                std::optional<types::TransitionDirection> direction;
                if (d.chance(50)) direction = static_cast<types::TransitionDirection>(d.between(0, 3));
                std::optional<double> feather;
                if (d.chance(50)) feather = d.eighths(0, 1);
                return ce::ApplyTransition{clip_id, edge(), static_cast<types::TransitionType>(d.between(0, 25)),
                                           frame_time(1, 15), static_cast<types::TransitionAlign>(d.between(0, 2)),
                                           direction, feather};
            }
            case 26: return ce::RemoveTransition{clip_id, edge()};
            case 27: return ce::SetTransitionDuration{clip_id, edge(), frame_time(1, 20)};
            case 28: return ce::SetTransitionAlignment{clip_id, edge(), static_cast<types::TransitionAlign>(d.between(0, 2))};
            case 29: return ce::SetTransitionType{clip_id, edge(), static_cast<types::TransitionType>(d.between(0, 25))};
            case 30: {
                std::optional<types::TransitionDirection> direction;
                if (d.chance(60)) direction = static_cast<types::TransitionDirection>(d.between(0, 3));
                return ce::SetTransitionDirection{clip_id, edge(), direction};
            }
            case 31: {
                std::optional<double> feather;
                if (d.chance(60)) feather = d.eighths(0, 1);
                return ce::SetTransitionFeather{clip_id, edge(), feather};
            }
            case 32:
                return ce::ApplyAudioTransition{clip_id, edge(),
                                                types::AudioCrossfade{frame_time(1, 12), static_cast<types::CrossfadeCurve>(d.between(0, 3))}};
            default: return ce::RemoveAudioTransition{clip_id, edge()};
        }
    }
}

}  // namespace tavik::test::editor
