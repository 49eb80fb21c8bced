#include "mlt_engine/compiler/track_transitions.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "effect_filters/frame_time.hpp"
#include "effect_filters/numeric_support.hpp"
#include "mlt_engine/compiler/transition_handles.hpp"
#include "base/panic.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine::compiler {

namespace tl = mlt::timeline;
using types::TransitionDirection;
using types::TransitionType;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::mlt_engine::compiler::track_transitions";

// Codes for no direction, Left, Right, Up, Down.
using DirectionCodes = std::array<std::uint8_t, 5>;

std::uint8_t by_direction(const DirectionCodes& codes, std::optional<TransitionDirection> direction) {
    if (!direction) return codes[0];
    switch (*direction) {
        case TransitionDirection::Left: return codes[1];
        case TransitionDirection::Right: return codes[2];
        case TransitionDirection::Up: return codes[3];
        case TransitionDirection::Down: return codes[4];
    }
    return codes[0];
}

bool vertical(std::optional<TransitionDirection> direction) {
    return direction == TransitionDirection::Up || direction == TransitionDirection::Down;
}

// The compositor's code; none for Fade. `directional` tells whether the
// direction took part.
std::optional<std::uint8_t> transition_code(TransitionType type, std::optional<TransitionDirection> direction,
                                            bool& directional) {
    directional = true;
    switch (type) {
        case TransitionType::Wipe: return by_direction({2, 1, 2, 3, 4}, direction);
        case TransitionType::Slide:
        case TransitionType::Push: return by_direction({11, 11, 12, 13, 14}, direction);
        case TransitionType::Cover: return by_direction({15, 15, 16, 17, 18}, direction);
        case TransitionType::Reveal: return by_direction({20, 19, 20, 21, 22}, direction);
        case TransitionType::Split: return vertical(direction) ? 30 : 29;
        case TransitionType::Squeeze: return vertical(direction) ? 24 : 23;
        default: break;
    }
    directional = false;
    switch (type) {
        case TransitionType::Dissolve:
        case TransitionType::NonAdditiveDissolve: return 0;
        case TransitionType::DipToBlack: return 8;
        case TransitionType::DipToWhite: return 9;
        case TransitionType::FilmDissolve: return 32;
        case TransitionType::AdditiveDissolve: return 34;
        case TransitionType::MorphCut: return 36;
        case TransitionType::Fade: return std::nullopt;
        case TransitionType::BlurDissolve: return 33;
        case TransitionType::ClockWipe: return 28;
        case TransitionType::IrisOpen: return 5;
        case TransitionType::IrisClose: return 6;
        case TransitionType::Radial: return 7;
        case TransitionType::ZoomIn: return 25;
        case TransitionType::ZoomOut: return 26;
        case TransitionType::Pixelize: return 27;
        case TransitionType::Glitch: return 31;
        case TransitionType::LumaFade: return 10;
        case TransitionType::PageTurn: return 35;
        default: return std::nullopt;
    }
}

bool has_feather(const types::Transition& transition) {
    return transition.feather && *transition.feather != 0.0;
}

std::string pair_context(const types::clip::Clip& a, const types::clip::Clip& b) {
    return a.id.to_string() + " -> " + b.id.to_string();
}

// Filters that count frames of the clip itself: a transition would shift
// what they show, so it is refused. Windowed filters are looked through.
bool is_frame_locked(const tl::VideoFilterSpec& filter) {
    if (const auto* ranged = filter.as<tl::video_filter::Ranged>()) return is_frame_locked(*ranged->filter);
    return filter.is<tl::video_filter::Timecode>() || filter.is<tl::video_filter::WarpStabilizer>();
}

bool has_frame_locked_filter(const tl::ClipSpec& clip) {
    return std::ranges::any_of(clip.video_filters, is_frame_locked);
}

// A clip length in frames, as seconds of the sequence rate, for the error
// that reports it.
types::Time frames_as_time(std::uint64_t frames, const RenderContext& render) {
    if (render.frame_rate_num == 0) return types::Time{static_cast<std::int64_t>(frames), 1};
    // Both factors fit 32 bits, so the product fits 64 unsigned ones.
    const std::uint64_t num = std::min<std::uint64_t>(frames, kU32Max) * render.frame_rate_den;
    const auto clamped = static_cast<std::int64_t>(
        std::min<std::uint64_t>(num, std::numeric_limits<std::int64_t>::max()));
    return types::Time::from_rational(clamped, render.frame_rate_num);
}

struct Split {
    std::uint32_t before = 0;  // frames before the cut
    std::uint32_t after = 0;   // frames after it
};

Split split_around_cut(std::uint32_t duration, types::TransitionAlign alignment) {
    switch (alignment) {
        case types::TransitionAlign::Start: return {0, duration};
        case types::TransitionAlign::End: return {duration, 0};
        case types::TransitionAlign::Center: break;
    }
    return {duration / 2, duration - duration / 2};
}

void add_audio_fade(tl::ClipSpec& clip, std::uint32_t frames, std::uint8_t curve, bool fade_out) {
    if (frames == 0) return;
    clip.audio_fades.push_back({frames, curve, static_cast<std::uint8_t>(fade_out ? 1 : 0)});
}

// What joins one pair of clips, once chosen.
struct Join {
    std::uint32_t duration = 0;
    Split split;
    std::optional<std::uint8_t> video_code;
    std::optional<std::uint8_t> audio_curve;
};

// The per-track state of one compile_track_transitions call.
class TrackTransitions {
public:
    TrackTransitions(tl::TrackKind kind, std::span<const types::clip::Clip* const> origins,
                     std::vector<tl::ClipSpec>& clips, const MediaMap& media, const RenderContext& render,
                     const tl::SequenceProfile& profile)
        : kind_(kind),
          video_(kind == tl::TrackKind::VideoOnly),
          origins_(origins),
          clips_(clips),
          media_(media),
          render_(render),
          profile_(profile),
          first_length_(clips.size()),
          fades_(clips.size()),
          head_pads_(clips.size()),
          abut_(clips.size(), false) {
        for (std::size_t i = 0; i < clips.size(); ++i) first_length_[i] = clips[i].duration;
        for (std::size_t i = 0; i + 1 < clips.size(); ++i) {
            abut_[i] = std::uint64_t{clips[i].timeline_start} + clips[i].duration == clips[i + 1].timeline_start;
        }
    }

    CompileResult<std::vector<tl::TrackTransitionSpec>> run() {
        for (std::size_t i = 0; i + 1 < clips_.size(); ++i) {
            if (origins_[i] == nullptr || origins_[i + 1] == nullptr || !abut_[i]) continue;
            if (auto joined = join_pair(i); !joined) return std::unexpected(std::move(joined.error()));
        }
        for (std::size_t i = 0; i < clips_.size(); ++i) {
            if (origins_[i] == nullptr) continue;
            if (auto edges = open_edges(i); !edges) return std::unexpected(std::move(edges.error()));
        }
        for (std::size_t i = 0; i < clips_.size(); ++i) compose_video_fades(clips_[i], fades_[i]);
        return std::move(transitions_);
    }

private:
    std::uint32_t fps_num() const { return render_.frame_rate_num; }
    std::uint32_t fps_den() const { return render_.frame_rate_den; }

    CompileResult<void> add_video_fade(std::size_t owner, const types::Transition& transition, bool fade_out) {
        auto fade = compile_clip_video_fade(transition, fade_out, first_length_[owner], fps_num(), fps_den());
        if (!fade) return std::unexpected(std::move(fade.error()));
        fades_[owner].push_back(*fade);
        return {};
    }

    // Chooses what joins clips i and i + 1: none, a fade of one of them
    // (already recorded), or an overlap to build.
    CompileResult<std::optional<Join>> choose(std::size_t i) {
        const types::clip::Clip& a = *origins_[i];
        const types::clip::Clip& b = *origins_[i + 1];
        Join join;
        if (video_) {
            const bool outgoing = a.transition_out.has_value();
            const types::Transition* transition =
                outgoing ? &*a.transition_out : (b.transition_in ? &*b.transition_in : nullptr);
            if (transition == nullptr) return std::optional<Join>{};
            if (transition->transition_type == TransitionType::Fade) {
                // A fade belongs to the clip that owns the transition.
                auto faded = add_video_fade(outgoing ? i : i + 1, *transition, outgoing);
                if (!faded) return std::unexpected(std::move(faded.error()));
                return std::optional<Join>{};
            }
            auto duration = transition_duration_frames(transition->duration, fps_num(), fps_den());
            if (!duration) return std::unexpected(std::move(duration.error()));
            auto code = compile_video_transition(*transition);
            if (!code) return std::unexpected(std::move(code.error()));
            join.duration = *duration;
            join.split = split_around_cut(*duration, transition->alignment);
            join.video_code = *code;
            return join;
        }
        const types::AudioCrossfade* crossfade =
            b.audio_crossfade_in ? &*b.audio_crossfade_in : (a.audio_crossfade_out ? &*a.audio_crossfade_out : nullptr);
        if (crossfade == nullptr) return std::optional<Join>{};
        auto duration = transition_duration_frames(crossfade->duration, fps_num(), fps_den());
        if (!duration) return std::unexpected(std::move(duration.error()));
        join.duration = *duration;
        join.split = split_around_cut(*duration, types::TransitionAlign::Center);
        join.audio_curve = crossfade_curve_code(crossfade->curve);
        return join;
    }

    CompileResult<void> join_pair(std::size_t i) {
        auto chosen = choose(i);
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        if (!*chosen) return {};
        Join& join = **chosen;
        const types::clip::Clip& origin_a = *origins_[i];
        const types::clip::Clip& origin_b = *origins_[i + 1];
        tl::ClipSpec& a = clips_[i];
        tl::ClipSpec& b = clips_[i + 1];

        const std::uint64_t cut = std::uint64_t{a.timeline_start} + a.duration;
        if (cut > kU32Max) return std::unexpected(MltCompileError::invalid_time("transition cut", origin_a.timeline_out));
        if (b.timeline_start != cut) {
            return unsupported<void>("transition between non-abutting clips", pair_context(origin_a, origin_b));
        }
        if (has_frame_locked_filter(a) || has_frame_locked_filter(b)) {
            return unsupported<void>("transition on a frame-locked effect", pair_context(origin_a, origin_b));
        }

        auto frames_a = prepare_transition_overlap(media_, render_, a, &origin_a);
        if (!frames_a) return std::unexpected(std::move(frames_a.error()));
        auto frames_b = prepare_transition_overlap(media_, render_, b, &origin_b);
        if (!frames_b) return std::unexpected(std::move(frames_b.error()));
        const std::uint32_t head_pad_a = head_pads_[i] ? head_pads_[i]->frames : 0;
        auto tail = tail_handle(media_, render_, a, origin_a, *frames_a, head_pad_a, join.duration);
        if (!tail) return std::unexpected(std::move(tail.error()));
        const std::optional<std::uint32_t> head = head_handle(b, *frames_b, join.duration);

        Split& split = join.split;
        if (video_) {
            // Frozen frames make up for missing handles, so the split stands.
            // Lengths that cannot grow fail below; nothing is padded for them.
            const bool fits = std::uint64_t{a.duration} + split.after <= kU32Max &&
                              std::uint64_t{b.duration} + split.before <= kU32Max;
            if (fits && !is_time_warped(b) && head && *head < split.before) {
                freeze_incoming_head(b, *head, split.before, head_pads_[i + 1], kind_, profile_, render_.sample_rate);
            }
            if (fits && !is_time_warped(a)) {
                freeze_outgoing_tail(a, *tail, split.after, head_pads_[i], kind_, profile_, render_.sample_rate);
            }
        } else {
            const std::uint32_t h = head.value_or(kU32Max);
            const std::uint32_t t = tail->value_or(kU32Max);
            if (h == 0 && t == 0) {
                // No sound on either side of the cut: dip through silence.
                add_audio_fade(a, std::min(split.after, a.duration), *join.audio_curve, true);
                add_audio_fade(b, std::min(split.before, b.duration), *join.audio_curve, false);
                return {};
            }
            split.before = std::min(split.before, h);
            split.after = std::min(join.duration - split.before, t);
            split.before = std::min(join.duration - split.after, h);
        }

        if (a.duration <= split.before || b.duration <= split.after) {
            return unsupported<void>("transition duration that consumes an adjacent clip",
                                     pair_context(origin_a, origin_b));
        }
        if (std::uint64_t{a.duration} + split.after > kU32Max) {
            return std::unexpected(MltCompileError::invalid_time("outgoing transition duration",
                                                                 frames_as_time(a.duration, render_)));
        }
        if (std::uint64_t{b.duration} + split.before > kU32Max) {
            return std::unexpected(MltCompileError::invalid_time("incoming transition duration",
                                                                 frames_as_time(b.duration, render_)));
        }

        // Clocks are widened over the clips' own lengths, before they grow.
        if (is_time_warped(a)) source_clock::widen_source_clock(a, 0, split.after, frames_a->value_or(kU32Max));
        if (is_time_warped(b)) {
            source_clock::widen_source_clock(b, split.before, 0, frames_b->value_or(kU32Max));
        } else {
            b.source_in -= std::min(b.source_in, split.before);
        }
        a.duration += split.after;
        b.timeline_start -= split.before;
        b.duration += split.before;
        // Keyed values stay where they were on the source.
        delay_clip_clock(b, split.before);

        tl::TrackTransitionSpec spec;
        spec.edge = i;
        spec.duration = split.before + split.after;
        spec.video_kind = join.video_code;
        if (join.audio_curve) spec.audio_mode = static_cast<tl::TransitionAudioMode>(*join.audio_curve);
        transitions_.push_back(spec);
        return {};
    }

    // Transitions at clip edges no neighbour shares.
    CompileResult<void> open_edges(std::size_t i) {
        const types::clip::Clip& origin = *origins_[i];
        const bool open_start = i == 0 || origins_[i - 1] == nullptr || !abut_[i - 1];
        const bool open_end = i + 1 == clips_.size() || origins_[i + 1] == nullptr || !abut_[i];
        if (video_) {
            const auto fade_edge = [&](const std::optional<types::Transition>& transition,
                                       bool fade_out) -> CompileResult<void> {
                if (transition->transition_type != TransitionType::Fade) {
                    return unsupported<void>("dangling clip transition", origin.id.to_string());
                }
                return add_video_fade(i, *transition, fade_out);
            };
            if (open_start && origin.transition_in) {
                if (auto r = fade_edge(origin.transition_in, false); !r) return r;
            }
            if (open_end && origin.transition_out) {
                if (auto r = fade_edge(origin.transition_out, true); !r) return r;
            }
            return {};
        }
        const auto silence_edge = [&](const types::AudioCrossfade& crossfade, bool fade_out) -> CompileResult<void> {
            auto frames = transition_duration_frames(crossfade.duration, fps_num(), fps_den());
            if (!frames) return std::unexpected(std::move(frames.error()));
            if (*frames > clips_[i].duration) {
                return unsupported<void>("audio transition-to-silence duration", origin.id.to_string());
            }
            add_audio_fade(clips_[i], *frames, crossfade_curve_code(crossfade.curve), fade_out);
            return {};
        };
        if (open_start && origin.audio_crossfade_in) {
            if (auto r = silence_edge(*origin.audio_crossfade_in, false); !r) return r;
        }
        if (open_end && origin.audio_crossfade_out) {
            if (auto r = silence_edge(*origin.audio_crossfade_out, true); !r) return r;
        }
        return {};
    }

    tl::TrackKind kind_;
    bool video_;
    std::span<const types::clip::Clip* const> origins_;
    std::vector<tl::ClipSpec>& clips_;
    const MediaMap& media_;
    const RenderContext& render_;
    const tl::SequenceProfile& profile_;
    std::vector<std::uint32_t> first_length_;
    std::vector<std::vector<VideoFade>> fades_;
    std::vector<std::optional<HeadPad>> head_pads_;
    std::vector<bool> abut_;
    std::vector<tl::TrackTransitionSpec> transitions_;
};

}  // namespace

CompileResult<std::uint8_t> compile_video_transition(const types::Transition& transition) {
    const std::string id = transition.id.to_string();
    if (has_feather(transition)) {
        log::warn(kLogTarget, "transition feather is not implemented; rendering the transition without it",
                  {{"transition", id}});
    }
    bool directional = false;
    const std::optional<std::uint8_t> code =
        transition_code(transition.transition_type, transition.direction, directional);
    if (!code) {
        return unsupported<std::uint8_t>("video transition not implemented by MLT",
                                         id + " (" + types::to_debug_string(transition.transition_type) + ")");
    }
    if (!directional && transition.direction) {
        log::warn(kLogTarget, "direction is meaningless for this transition type; rendering without it",
                  {{"transition", id}, {"transition_type", types::to_debug_string(transition.transition_type)}});
    }
    return *code;
}

CompileResult<std::uint32_t> transition_duration_frames(const types::Time& duration, std::uint32_t fps_num,
                                                        std::uint32_t fps_den) {
    auto frames = time_to_frame(duration, fps_num, fps_den, "transition duration");
    if (!frames) return frames;
    if (*frames == 0) return unsupported<std::uint32_t>("sub-frame transition duration", "transition");
    return frames;
}

CompileResult<VideoFade> compile_clip_video_fade(const types::Transition& transition, bool fade_out,
                                                 std::uint32_t clip_frames, std::uint32_t fps_num,
                                                 std::uint32_t fps_den) {
    const std::string id = transition.id.to_string();
    if (has_feather(transition)) {
        log::warn(kLogTarget, "feather is not implemented for a fade; rendering without it", {{"transition", id}});
    }
    if (transition.direction) {
        log::warn(kLogTarget, "direction is meaningless for a fade; ignoring it", {{"transition", id}});
    }
    auto frames = transition_duration_frames(transition.duration, fps_num, fps_den);
    if (!frames) return std::unexpected(std::move(frames.error()));
    if (*frames > clip_frames) return unsupported<VideoFade>("video fade duration", id);
    return VideoFade{*frames, fade_out};
}

std::uint8_t crossfade_curve_code(types::CrossfadeCurve curve) {
    switch (curve) {
        case types::CrossfadeCurve::Linear:
        case types::CrossfadeCurve::EqualGain: return 0;
        case types::CrossfadeCurve::EqualPower: return 1;
        case types::CrossfadeCurve::ExponentialFade: return 2;
    }
    return 0;
}

CompileResult<std::vector<tl::TrackTransitionSpec>> compile_track_transitions(
    tl::TrackKind track_kind, std::span<const types::clip::Clip* const> clip_origins, std::vector<tl::ClipSpec>& clips,
    const MediaMap& media, const RenderContext& render, const tl::SequenceProfile& profile) {
    if (track_kind != tl::TrackKind::VideoOnly && track_kind != tl::TrackKind::AudioOnly) {
        panic("internal error: entered unreachable code: app tracks compile to split audio/video kinds");
    }
    check(clip_origins.size() == clips.size(), "every compiled clip has one clip origin");
    return TrackTransitions(track_kind, clip_origins, clips, media, render, profile).run();
}

}  // namespace tavik::mlt_engine::compiler
