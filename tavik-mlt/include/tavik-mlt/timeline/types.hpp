#pragma once
// The render contract: the one plain description of what a render graph
// shows and plays. Frame positions and lengths are whole frames at the
// sequence rate; gains are linear factors, pan runs from -1 to 1, opacity
// from 0 to 1. Every record owns its contents, copies deeply and compares
// structurally: floats numerically (0.0 equals -0.0, a NaN equals nothing,
// so a record holding one is unequal even to itself), paths by components.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/automation.hpp"
#include "tavik-mlt/timeline/profile.hpp"
#include "tavik-mlt/timeline/source.hpp"
#include "tavik-mlt/timeline/transform.hpp"
#include "tavik-mlt/timeline/video_filter.hpp"

namespace tavik::mlt::timeline {

// A fade at one edge of a clip.
struct AudioFadeSpec {
    std::uint32_t duration = 0;  // 1 to the clip's duration
    std::uint8_t curve = 0;      // 0 linear, 1 sine, 2 exponential
    std::uint8_t edge = 0;       // 0 fade in at the start, 1 fade out at the end

    friend bool operator==(const AudioFadeSpec&, const AudioFadeSpec&) = default;
};

namespace audio_filter {
struct ParametricEq {
    double frequency = 1000.0;  // Hz
    double q = 1.0;
    double gain = 0.0;  // dB
    friend bool operator==(const ParametricEq&, const ParametricEq&) = default;
};
struct Compressor {
    double threshold = 1.0;  // linear
    double ratio = 1.0;
    double attack = 20.0;   // ms
    double release = 250.0;  // ms
    friend bool operator==(const Compressor&, const Compressor&) = default;
};
struct Limiter {
    double ceiling = 1.0;  // linear
    double release = 50.0;  // ms
    friend bool operator==(const Limiter&, const Limiter&) = default;
};
struct Reverb {
    double in_gain = 0.6;
    double out_gain = 0.3;
    double delay_ms = 1000.0;
    double decay = 0.5;
    friend bool operator==(const Reverb&, const Reverb&) = default;
};
struct DeNoise {
    double strength = 0.5;
    friend bool operator==(const DeNoise&, const DeNoise&) = default;
};
struct DeEsser {
    double frequency = 6000.0;  // Hz
    double q = 2.0;
    double reduction = 6.0;   // dB
    double threshold = -20.0;  // dB
    friend bool operator==(const DeEsser&, const DeEsser&) = default;
};
struct Gate {
    double threshold = 0.125;
    double range = 0.06125;
    double attack = 20.0;   // ms
    double release = 250.0;  // ms
    friend bool operator==(const Gate&, const Gate&) = default;
};
}  // namespace audio_filter

// One audio effect of a clip; the variant index is its tag.
using AudioFilterSpec =
    std::variant<audio_filter::ParametricEq, audio_filter::Compressor, audio_filter::Limiter,
                 audio_filter::Reverb, audio_filter::DeNoise, audio_filter::DeEsser,
                 audio_filter::Gate>;

enum class TransitionAudioMode : std::uint8_t {
    LinearMix = 0,
    EqualPowerMix = 1,
    ExponentialCrossfade = 2,
};

// A transition across the edge between clip `edge` and clip `edge` + 1 of a
// track; the two clips overlap by exactly `duration` frames.
struct TrackTransitionSpec {
    std::uint64_t edge = 0;
    std::uint32_t duration = 0;
    // Picture transition kind 0..=36; absent for a sound-only transition.
    std::optional<std::uint8_t> video_kind;
    // Absent for a picture-only transition.
    std::optional<TransitionAudioMode> audio_mode;

    friend bool operator==(const TrackTransitionSpec&, const TrackTransitionSpec&) = default;
};

// How the source's colours are to be read. Without one the working-space
// stage uses primaries 0, transfer 0, tone map 0 and 100 nits.
struct InputColorSpec {
    std::uint32_t tone_map = 0;          // 0..=4, for PQ and HLG sources
    std::uint32_t source_primaries = 0;  // 0..=5
    std::uint32_t source_transfer = 0;   // 0..=6
    std::uint16_t source_peak_nits = 100;
    // Also force the decoder to read the source this way.
    bool force = false;
    std::optional<bool> full_range;

    friend bool operator==(const InputColorSpec&, const InputColorSpec&) = default;
};

struct ClipSpec {
    ClipSource source = clip_source::Adjustment{};
    std::uint32_t timeline_start = 0;
    std::uint32_t source_in = 0;
    std::uint32_t duration = 0;
    // 0 (no constant retiming) or a magnitude within 0.01..=20; negative
    // plays backwards.
    double playback_rate = 1.0;
    // Speed over clip-local frames; replaces the constant rate for retiming.
    std::optional<AutomationCurve> speed_curve;
    double source_frame_offset = 0.0;
    std::optional<InputColorSpec> input_color;
    std::optional<CropSpec> crop;
    std::optional<VideoTransformSpec> transform;
    double opacity = 1.0;
    std::optional<AutomationCurve> opacity_curve;
    double audio_gain = 1.0;
    std::optional<AutomationCurve> gain_curve;
    std::vector<AudioFadeSpec> audio_fades;
    std::vector<AudioFilterSpec> audio_filters;
    std::vector<VideoFilterSpec> video_filters;
    std::optional<ColorMaskSpec> color_mask;

    friend bool operator==(const ClipSpec&, const ClipSpec&) = default;
};

enum class TrackKind : std::uint8_t {
    AudioVideo = 0,
    VideoOnly = 1,
    AudioOnly = 2,
};

struct TrackSpec {
    TrackKind kind = TrackKind::AudioVideo;
    std::vector<ClipSpec> clips;
    // In strictly ascending edge order.
    std::vector<TrackTransitionSpec> transitions;
    double gain = 1.0;
    double pan = 0.0;
    // Over timeline frames.
    std::optional<AutomationCurve> gain_curve;
    std::optional<AutomationCurve> pan_curve;

    friend bool operator==(const TrackSpec&, const TrackSpec&) = default;
};

struct TimelineSpec {
    // Stacking order: the first track is composited lowest.
    std::vector<TrackSpec> tracks;
    std::optional<std::uint32_t> explicit_duration;
    SequenceProfile profile;
    double master_volume = 1.0;
    std::uint32_t audio_sample_rate = 48000;

    // Checks every rule and returns the effective duration in frames (the
    // explicit duration, else the latest clip end). Reports only the first
    // broken rule. Nested timelines are checked when their own graph
    // compiles.
    std::expected<std::uint32_t, MltError> validate() const;

    friend bool operator==(const TimelineSpec&, const TimelineSpec&) = default;
};

// A cue of the subtitle stream an export embeds.
struct EmbeddedSubtitleCue {
    std::string text;  // no NUL character
    std::uint32_t start = 0;  // first frame shown
    std::uint32_t end = 0;    // first frame no longer shown

    friend bool operator==(const EmbeddedSubtitleCue&, const EmbeddedSubtitleCue&) = default;
};

struct EmbeddedSubtitleTrack {
    std::string language;  // ISO 639-3: three lower-case ASCII letters
    std::vector<EmbeddedSubtitleCue> cues;

    friend bool operator==(const EmbeddedSubtitleTrack&, const EmbeddedSubtitleTrack&) = default;
};

// The 16-byte record `tavik.subtitle_feed` reads; the text stays owned by
// the caller and must outlive the filter.
struct NativeSubtitleCue {
    std::int32_t start = 0;
    std::int32_t end = 0;
    const char* text = nullptr;
};
static_assert(sizeof(NativeSubtitleCue) == 16 && std::is_standard_layout_v<NativeSubtitleCue>);

// `text` is the cue's text already converted to a C string.
std::expected<NativeSubtitleCue, MltError> native_subtitle_cue(const EmbeddedSubtitleCue& cue,
                                                               const char* text);

}  // namespace tavik::mlt::timeline
