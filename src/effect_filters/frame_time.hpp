#pragma once
// Exact times to frames of the sequence rate, and the timing rules of one
// clip: media duration, playback rate, retimed source ranges, short audio
// with silence padding, and moving a compiled clip's per-frame clocks when
// transition handles make it start earlier.
//
// Frame numbers are u32; anything outside 0..=4294967295 is an InvalidTime
// error naming the field. Times round half up in exact 128-bit arithmetic.

#include <cstdint>
#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/compile_options.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/clip/media.hpp"
#include "types/media.hpp"
#include "types/time.hpp"

namespace tavik::mlt_engine::compiler {

// floor((num × rate_num + floor(den × rate_den / 2)) / (den × rate_den)).
CompileResult<std::uint32_t> time_to_frame(const types::Time& time, std::uint32_t frame_rate_num,
                                           std::uint32_t frame_rate_den, std::string_view field);

// A source position played at `speed` (finite, > 0): the exact rule when the
// speed is 1 within 2^-52, else round(seconds × rate / speed) in doubles,
// halves away from zero.
CompileResult<std::uint32_t> time_to_warped_frame(const types::Time& time, std::uint32_t frame_rate_num,
                                                  std::uint32_t frame_rate_den, std::string_view field,
                                                  double speed);

// The media's duration in frames; an unknown duration is Unsupported
// "unknown media duration for transition handles".
CompileResult<std::uint32_t> media_duration_frames(const types::MediaItem& media, std::uint32_t frame_rate_num,
                                                   std::uint32_t frame_rate_den);

struct PlaybackRate {
    // 0 for a frozen video clip; negative when reversed.
    double rate = 1.0;
    // Per clip frame, from the clip start.
    std::optional<mlt::timeline::AutomationCurve> automation;

    friend bool operator==(const PlaybackRate&, const PlaybackRate&) = default;
};

CompileResult<PlaybackRate> compile_playback_rate(const types::clip::Clip& clip, mlt::timeline::TrackKind track_kind,
                                                  std::uint32_t frame_rate_num, std::uint32_t frame_rate_den,
                                                  std::uint32_t clip_frames);

struct RetimedRange {
    std::uint32_t source_start = 0;
    // Signed offset, in frames, of the exact source position from the
    // integer start frame.
    double reverse_anchor = 0.0;

    friend bool operator==(const RetimedRange&, const RetimedRange&) = default;
};

// For clips with speed-ramp points. `context` is the clip id text.
CompileResult<RetimedRange> compile_retimed_range(std::string_view context, const types::Time& source_in,
                                                  const types::Time& source_out, double rate,
                                                  const mlt::timeline::AutomationCurve* rate_automation,
                                                  std::uint32_t frame_rate_num, std::uint32_t frame_rate_den,
                                                  std::uint32_t clip_frames);

// The source frames consumed over `frame_count` clip frames: n × |rate|
// without points, else the sum of |v(i)| along the curve.
double integrated_source_frames(const mlt::timeline::AutomationCurve* rate_automation, std::uint32_t frame_count,
                                double rate);

struct ShortAudioTail {
    bool pad = false;
    std::uint32_t available_frames = 0;

    friend bool operator==(const ShortAudioTail&, const ShortAudioTail&) = default;
};

CompileResult<ShortAudioTail> compile_short_audio_tail(const types::clip::Clip& clip, const types::MediaItem& media,
                                                       double playback_rate, std::uint32_t available_source_frames,
                                                       std::uint32_t clip_frames, ShortAudioPolicy short_audio);

// The clip plays its real audio for `available` frames, then silence: its
// source becomes a one-track inner timeline holding the shortened clip.
mlt::timeline::ClipSpec pad_short_audio_with_silence(mlt::timeline::ClipSpec clip,
                                                     const mlt::timeline::SequenceProfile& profile,
                                                     std::uint32_t sample_rate, std::uint32_t available_source_frames);

// Shifts one frame-indexed list by `delay`: every frame grows by `delay`,
// and a list of two or more entries starting at frame 0 keeps a copy of that
// first entry at frame 0, so the starting value holds through the lead-in.
void delay_curve(mlt::timeline::AutomationCurve& curve, std::uint32_t delay);

// Every per-frame clock of a compiled clip, moved `delay` frames later.
void delay_clip_clock(mlt::timeline::ClipSpec& clip, std::uint32_t delay);
void delay_video_filter_clock(mlt::timeline::VideoFilterSpec& filter, std::uint32_t delay);

}  // namespace tavik::mlt_engine::compiler
