#pragma once
// The encoding description of one render to a file. Texts go to the
// encoder untouched; an absent value leaves the consumer property unset so
// that MLT's or FFmpeg's own default applies.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline {

struct ExportOptions {
    std::string container = "mp4";
    std::string video_codec = "libx264";
    // Absent: no audio stream.
    std::optional<std::string> audio_codec = "aac";
    bool audio_only = false;
    std::optional<std::string> pixel_format;
    std::optional<std::string> color_range;
    std::optional<std::int32_t> color_primaries;
    std::optional<std::int32_t> color_transfer;
    std::optional<std::string> video_profile;
    std::optional<std::string> video_tag;
    std::optional<std::string> video_bitrate;
    std::optional<std::string> rate_control;
    std::optional<std::uint8_t> quality;  // 0..100
    std::optional<std::uint8_t> qscale;   // 1..100
    std::optional<std::uint8_t> crf;
    bool constant_bit_rate = false;
    // Kept for callers; no hardware encoder is asked for on this platform.
    bool hw_encoding = false;
    std::optional<std::string> preset;
    std::optional<std::string> rescale;
    std::optional<std::string> audio_bitrate;
    std::optional<std::string> audio_strict;
    std::optional<std::uint32_t> audio_channels;  // 1..32
    bool faststart = false;
    std::uint8_t threads = 1;  // 0 counts as 1
    std::chrono::nanoseconds timeout = std::chrono::seconds(300);
    // Frames in..out-1 of the compiled graph; absent: the whole graph.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_range;
    // Writes an image sequence whose first file number is this.
    std::optional<std::uint32_t> image_sequence_start;
    std::optional<EmbeddedSubtitleTrack> embedded_subtitles;
    std::map<std::string, std::string> metadata;
    std::map<std::string, std::string> consumer_properties;
};

struct ExportSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One output of a multi-target export; the options are borrowed.
struct ExportTarget {
    std::filesystem::path path;
    const ExportOptions* options = nullptr;
    std::optional<ExportSize> size;
};

// After trimming ASCII white space and lower-casing, one of the 22
// audio-only container names.
bool format_is_audio_only(std::string_view format);

// No `audio_only` and a container that can hold video.
bool writes_video(const ExportOptions& options);

// The written file exists (links followed) and is a non-empty regular file.
std::expected<void, MltError> validate_export_output(const std::filesystem::path& path);

}  // namespace tavik::mlt::timeline

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::mlt::timeline {

class CompiledTimeline;

// The options against the compiled graph, before any MLT object is made.
std::expected<void, MltError> validate_export_options(const CompiledTimeline& timeline,
                                                      const ExportOptions& options);

// Probes the written file: a video stream when the options write video,
// else an audio stream when they ask for one.
std::expected<void, MltError> validate_export_streams(const MltRuntime& runtime,
                                                      const std::filesystem::path& path,
                                                      const ExportOptions& options);

namespace embedded_subtitle {

// The options' subtitle track, when any: a lower-case three-letter
// language and at least one cue, cues in order without overlap inside
// `range` (in, out) and the graph's `length`, each with a non-empty text.
std::expected<void, MltError> validate_track(std::uint32_t length, const ExportOptions& options,
                                             std::pair<std::uint32_t, std::uint32_t> range);

}  // namespace embedded_subtitle

}  // namespace tavik::mlt::timeline
