#include "effect_filters/frame_time.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "effect_filters/scalar_control.hpp"
#include "state/editor/speed_ramp_map.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using mlt::timeline::AutomationCurve;
using mlt::timeline::AutomationPoint;
using mlt::timeline::ClipSpec;
using mlt::timeline::TrackKind;

constexpr double kMaxFrame = 4294967295.0;
constexpr double kUnitSpeedTolerance = 2.220446049250313e-16;  // 2^-52
constexpr double kTick = 1.0 / 300300.0;

// Floor division for a positive divisor.
__int128 floor_div(__int128 n, __int128 d) {
    __int128 q = n / d;
    if ((n % d != 0) && (n < 0)) --q;
    return q;
}

std::string clip_context(const types::clip::Clip& clip) { return clip.id.to_string(); }

}  // namespace

CompileResult<std::uint32_t> time_to_frame(const types::Time& time, std::uint32_t frame_rate_num,
                                           std::uint32_t frame_rate_den, std::string_view field) {
    const __int128 d = static_cast<__int128>(time.den) * frame_rate_den;
    if (d == 0) return std::unexpected(MltCompileError::invalid_time(field, time));
    const __int128 n = static_cast<__int128>(time.num) * frame_rate_num + d / 2;
    const __int128 frame = floor_div(n, d);
    if (frame < 0 || frame > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(MltCompileError::invalid_time(field, time));
    }
    return static_cast<std::uint32_t>(frame);
}

CompileResult<std::uint32_t> time_to_warped_frame(const types::Time& time, std::uint32_t frame_rate_num,
                                                  std::uint32_t frame_rate_den, std::string_view field,
                                                  double speed) {
    if (!std::isfinite(speed) || !(speed > 0.0) || time.den == 0) {
        return std::unexpected(MltCompileError::invalid_time(field, time));
    }
    if (std::abs(speed - 1.0) <= kUnitSpeedTolerance) return time_to_frame(time, frame_rate_num, frame_rate_den, field);
    const double exact = time.to_seconds() * static_cast<double>(frame_rate_num) /
                         (speed * static_cast<double>(frame_rate_den));
    if (!std::isfinite(exact)) return std::unexpected(MltCompileError::invalid_time(field, time));
    const double frame = std::round(exact);
    // -0 (a tiny negative position rounding to zero) counts as frame 0.
    if (!(frame >= 0.0 || frame == 0.0) || frame > kMaxFrame) {
        return std::unexpected(MltCompileError::invalid_time(field, time));
    }
    return static_cast<std::uint32_t>(frame);
}

CompileResult<std::uint32_t> media_duration_frames(const types::MediaItem& media, std::uint32_t frame_rate_num,
                                                   std::uint32_t frame_rate_den) {
    const double seconds = media.media_info.duration;
    if (!std::isfinite(seconds) || !(seconds > 0.0)) {
        return unsupported<std::uint32_t>("unknown media duration for transition handles", media.id.to_string());
    }
    // Rounded to ticks of 1/300300 s; a duration too long for 64-bit ticks
    // is out of every frame range anyway.
    const double ticks = std::round(seconds * 300300.0);
    if (ticks >= 9.2e18) {
        return std::unexpected(MltCompileError::invalid_time("media duration", types::Time{std::numeric_limits<std::int64_t>::max(), 300300}));
    }
    const auto num = static_cast<std::int64_t>(ticks);
    const auto g = std::gcd(num, std::int64_t{300300});
    const types::Time duration{num / g, static_cast<std::uint32_t>(300300 / g)};
    return time_to_frame(duration, frame_rate_num, frame_rate_den, "media duration");
}

CompileResult<PlaybackRate> compile_playback_rate(const types::clip::Clip& clip, TrackKind track_kind,
                                                  std::uint32_t frame_rate_num, std::uint32_t frame_rate_den,
                                                  std::uint32_t clip_frames) {
    const bool audio = track_kind == TrackKind::AudioOnly;
    if (clip.freeze_frame) return PlaybackRate{audio ? 1.0 : 0.0, std::nullopt};

    const std::string context = clip_context(clip);
    types::AnimatableValue<double> speed = clip.speed;
    if (!audio && clip.source_speed_points) {
        auto map = state::editor::SpeedRampMap::create(*clip.source_speed_points);
        if (!map) return std::unexpected(invalid_parameter("source speed ramp", context, map.error().to_string()));
        const double fps = static_cast<double>(frame_rate_num) / static_cast<double>(frame_rate_den);
        auto keys = map->project_on_grid(clip.source_in, clip.source_out, clip_frames, clip.reverse, fps);
        if (!keys) return std::unexpected(invalid_parameter("source speed ramp", context, keys.error().to_string()));
        speed = types::Animated<double>{std::move(*keys)};
    }

    auto control = compile_scalar_control(speed, "clip speed", context, {0.01, 20.0},
                                          {frame_rate_num, frame_rate_den, clip_frames});
    if (!control) return std::unexpected(std::move(control.error()));
    PlaybackRate out{control->value, std::move(control->curve)};
    // An animated speed that thinned to one value still drives the clip's
    // speed curve, so it keeps one point.
    if (!out.automation && std::holds_alternative<types::Animated<double>>(speed)) {
        out.automation = AutomationCurve{{AutomationPoint{0, out.rate, 1}}};
    }
    if (clip.reverse) {
        out.rate = -out.rate;
        if (out.automation) {
            for (auto& p : out.automation->points) p.value = -p.value;
        }
    }
    return out;
}

double integrated_source_frames(const AutomationCurve* rate_automation, std::uint32_t frame_count, double rate) {
    if (frame_count == 0) return 0.0;
    if (rate_automation == nullptr || rate_automation->points.empty()) {
        return static_cast<double>(frame_count) * std::abs(rate);
    }
    const auto& pts = rate_automation->points;
    double total = 0.0;
    std::size_t seg = 0;  // pts[seg] is the last point at or before frame i
    for (std::uint32_t i = 0; i < frame_count; ++i) {
        double v;
        if (i < pts.front().frame) {
            v = rate;
        } else {
            while (seg + 1 < pts.size() && pts[seg + 1].frame <= i) ++seg;
            if (seg + 1 >= pts.size()) {
                v = pts.back().value;
            } else {
                const auto& a = pts[seg];
                const auto& b = pts[seg + 1];
                if (a.interpolation != 0) {
                    const double f = (static_cast<double>(i) - a.frame) / (static_cast<double>(b.frame) - a.frame);
                    v = a.value + (b.value - a.value) * f;
                } else {
                    v = a.value;
                }
            }
        }
        total += std::abs(v);
    }
    return total;
}

CompileResult<RetimedRange> compile_retimed_range(std::string_view context, const types::Time& source_in,
                                                  const types::Time& source_out, double rate,
                                                  const AutomationCurve* rate_automation, std::uint32_t frame_rate_num,
                                                  std::uint32_t frame_rate_den, std::uint32_t clip_frames) {
    auto in = time_to_frame(source_in, frame_rate_num, frame_rate_den, "clip source in");
    if (!in) return std::unexpected(std::move(in.error()));
    auto out = time_to_frame(source_out, frame_rate_num, frame_rate_den, "clip source out");
    if (!out) return std::unexpected(std::move(out.error()));

    const double consumed = integrated_source_frames(rate_automation, clip_frames, rate);
    const double c = static_cast<double>(frame_rate_num) / static_cast<double>(frame_rate_den);
    const double d = c * source_out.to_seconds();
    const double e = c * source_in.to_seconds();
    if (consumed > c * kTick + (d - e) + 1e-9) {
        return unsupported<RetimedRange>("source range shorter than timeline range", context);
    }
    if (rate >= 0.0) return RetimedRange{*in, e - static_cast<double>(*in)};
    if (*out == 0) {
        return std::unexpected(MltCompileError::invalid_time("reverse clip source range", source_out - source_in));
    }
    const std::uint32_t start = *out - 1;
    return RetimedRange{start, d - 1.0 - static_cast<double>(start)};
}

CompileResult<ShortAudioTail> compile_short_audio_tail(const types::clip::Clip& clip, const types::MediaItem& media,
                                                       double playback_rate, std::uint32_t available,
                                                       std::uint32_t clip_frames, ShortAudioPolicy short_audio) {
    if (available >= clip_frames) return ShortAudioTail{false, available};
    auto reject = [&] {
        return unsupported<ShortAudioTail>("source range shorter than timeline range", clip_context(clip));
    };
    switch (short_audio) {
        case ShortAudioPolicy::Reject:
            return reject();
        case ShortAudioPolicy::PadWithSilence: {
            const types::Time in = clip.audio_source_in.value_or(clip.source_in);
            if (clip.audio_source_out && *clip.audio_source_out < in) {
                return std::unexpected(MltCompileError::invalid_time("clip audio source range", *clip.audio_source_out - in));
            }
            return ShortAudioTail{true, available};
        }
        case ShortAudioPolicy::TolerateOneFrame: {
            const double duration = media.media_info.duration;
            const bool tolerated =
                static_cast<std::uint64_t>(available) + 1 == clip_frames && playback_rate == 1.0 && !clip.reverse &&
                !clip.freeze_frame && !clip.source_speed_points && !clip.audio_source_in && !clip.audio_source_out &&
                std::isfinite(duration) && duration > 0.0 && clip.source_out.to_seconds() <= duration + kTick &&
                (clip.source_out.to_seconds() - clip.source_in.to_seconds()) + kTick >=
                    (clip.timeline_out.to_seconds() - clip.timeline_in.to_seconds());
            if (tolerated) return ShortAudioTail{false, available};
            return reject();
        }
    }
    return reject();
}

ClipSpec pad_short_audio_with_silence(ClipSpec clip, const mlt::timeline::SequenceProfile& profile,
                                      std::uint32_t sample_rate, std::uint32_t available) {
    mlt::timeline::TrackSpec inner_track;
    inner_track.kind = TrackKind::AudioOnly;
    if (available > 0) {
        ClipSpec inner = clip;
        inner.timeline_start = 0;
        inner.duration = available;
        inner.audio_gain = 1.0;
        inner.gain_curve.reset();
        inner.audio_filters.clear();
        inner.audio_fades.clear();
        inner_track.clips.push_back(std::move(inner));
    }
    mlt::timeline::TimelineSpec inner_timeline;
    inner_timeline.tracks.push_back(std::move(inner_track));
    inner_timeline.profile = profile;
    inner_timeline.audio_sample_rate = sample_rate;
    inner_timeline.master_volume = 1.0;
    inner_timeline.explicit_duration = clip.duration;

    clip.source = mlt::timeline::clip_source::Nested{std::move(inner_timeline)};
    clip.playback_rate = 1.0;
    clip.speed_curve.reset();
    clip.source_in = 0;
    clip.source_frame_offset = 0.0;
    clip.transform.reset();
    clip.input_color.reset();
    return clip;
}

namespace {

template <class Entry>
void delay_entries(std::vector<Entry>& entries, std::uint32_t delay) {
    if (delay == 0 || entries.empty()) return;
    // A lone entry at frame 0 is a constant; it already covers the lead-in.
    if (entries.size() == 1 && entries.front().frame == 0) return;
    const bool starts_at_zero = entries.front().frame == 0;
    const Entry first = entries.front();
    for (auto& e : entries) e.frame += delay;
    if (starts_at_zero) entries.insert(entries.begin(), first);
}

void delay_optional(std::optional<AutomationCurve>& curve, std::uint32_t delay) {
    if (curve) delay_curve(*curve, delay);
}

// Only the curve counts frames; the static value has no clock.
template <class T>
void delay_optional(mlt::timeline::Animated<T>& parameter, std::uint32_t delay) {
    delay_optional(parameter.curve, delay);
}

namespace vf = mlt::timeline::video_filter;

struct DelayFilter {
    std::uint32_t delay;
    // Curves and animated parameters alike.
    template <class... Timed>
    void all(Timed&... timed) const {
        (delay_optional(timed, delay), ...);
    }
    void operator()(vf::Ranged& f) const { f.start += delay; }
    void operator()(vf::BasicColor& f) const {
        all(f.brightness, f.contrast, f.saturation, f.temperature, f.tint, f.exposure);
    }
    void operator()(vf::Tone& f) const { all(f.highlights, f.shadows, f.whites, f.blacks); }
    void operator()(vf::CreativeAdjustments& f) const {
        all(f.faded_film, f.sharpen, f.vibrance, f.saturation, f.shadow_hue, f.shadow_saturation, f.highlight_hue,
            f.highlight_saturation);
    }
    void operator()(vf::Vignette& f) const { all(f.amount, f.midpoint, f.roundness, f.feather); }
    void operator()(vf::Tint& f) const { all(f.amount); }
    void operator()(vf::ChannelMixer& f) const { all(f.red_red, f.red_green, f.red_blue); }
    void operator()(vf::CineonConverter& f) const {
        all(f.ten_bit_black_point, f.internal_black_point, f.ten_bit_white_point, f.internal_white_point, f.gamma,
            f.highlight_rolloff);
    }
    void operator()(vf::LensFlare& f) const { all(f.center_x, f.center_y, f.brightness); }
    void operator()(vf::FourColorGradient& f) const {
        for (auto& p : f.points) {
            all(p.x, p.y, p.red_automation, p.green_automation, p.blue_automation);
        }
        all(f.blend, f.jitter, f.opacity);
    }
    void operator()(vf::UltraKey& f) const {
        auto& s = f.spec;
        all(s.transparency.automation, s.highlight.automation, s.shadow.automation, s.tolerance.automation,
            s.pedestal.automation, s.choke.automation, s.soften.automation, s.contrast.automation,
            s.midpoint.automation, s.desaturate.automation, s.spill_range.automation, s.spill.automation,
            s.luma.automation, s.saturation.automation, s.hue.automation, s.luminance.automation);
    }
    void operator()(vf::GaussianBlur& f) const { all(f.sigma); }
    void operator()(vf::Sharpen& f) const { all(f.amount); }
    void operator()(vf::ColorKey& f) const { all(f.tolerance, f.edge_thin, f.edge_feather); }
    void operator()(vf::LightingEffects& f) const {
        all(f.center_x, f.center_y, f.intensity, f.angle, f.distance, f.ambient_level);
    }
    void operator()(vf::DropShadow& f) const { all(f.direction, f.distance, f.softness, f.opacity); }
    void operator()(vf::Magnify& f) const { all(f.center_x, f.center_y, f.magnification, f.size, f.feather); }
    void operator()(vf::Mirror& f) const { all(f.angle); }
    void operator()(vf::Wave& f) const { all(f.amplitude, f.frequency); }
    void operator()(vf::CornerPin& f) const {
        all(f.upper_left_x, f.upper_left_y, f.upper_right_x, f.upper_right_y, f.lower_left_x, f.lower_left_y,
            f.lower_right_x, f.lower_right_y);
    }
    void operator()(vf::Basic3d& f) const { all(f.tilt, f.swivel, f.distance); }
    void operator()(vf::BlockDissolve& f) const { all(f.block_width, f.block_height, f.completion); }
    void operator()(vf::Levels& f) const {
        all(f.input_black, f.input_white, f.gamma, f.output_black, f.output_white);
    }
    void operator()(vf::Mosaic& f) const { all(f.horizontal_blocks, f.vertical_blocks); }
    // Kinds without a per-frame clock.
    template <class Other>
    void operator()(Other&) const {}
};

}  // namespace

void delay_curve(AutomationCurve& curve, std::uint32_t delay) { delay_entries(curve.points, delay); }

void delay_video_filter_clock(mlt::timeline::VideoFilterSpec& filter, std::uint32_t delay) {
    if (delay == 0) return;
    std::visit(DelayFilter{delay}, filter.kind);
}

void delay_clip_clock(ClipSpec& clip, std::uint32_t delay) {
    if (delay == 0) return;
    delay_optional(clip.opacity_curve, delay);
    delay_optional(clip.gain_curve, delay);
    if (clip.transform) {
        delay_entries(clip.transform->points, delay);
        delay_entries(clip.transform->mask_frames, delay);
    }
    if (clip.color_mask) delay_entries(clip.color_mask->frames, delay);
    for (auto& f : clip.video_filters) delay_video_filter_clock(f, delay);
}

}  // namespace tavik::mlt_engine::compiler
