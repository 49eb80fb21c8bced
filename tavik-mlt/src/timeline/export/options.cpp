#include "tavik-mlt/timeline/export/options.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "tavik-mlt/media_probe.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/text.hpp"

namespace tavik::mlt::timeline {

namespace {

constexpr std::array<std::string_view, 22> kAudioOnlyFormats = {
    "wv",  "au",  "wav", "w64",  "mp3", "aac",  "ac3",  "oga",  "caf",  "tta",  "ape",
    "amr", "voc", "dts", "mlp", "rf64", "flac", "adts", "eac3", "opus", "aiff", "truehd"};

}  // namespace

bool format_is_audio_only(std::string_view format) {
    std::string name(utils::trim_ascii_space(format));
    std::ranges::transform(name, name.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return std::ranges::find(kAudioOnlyFormats, name) != kAudioOnlyFormats.end();
}

bool writes_video(const ExportOptions& options) {
    return !options.audio_only && !format_is_audio_only(options.container);
}

std::expected<void, MltError> validate_export_output(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        return std::unexpected(
            MltError(mlt_error_kind::InvalidExportOutput{path, std::strerror(error)}));
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        const auto size = static_cast<long long>(st.st_size);
        return std::unexpected(MltError(mlt_error_kind::InvalidExportOutput{
            path, "expected a non-empty regular file, got " + std::to_string(size) + " bytes"}));
    }
    return {};
}

namespace {

std::unexpected<MltError> bad_output(const std::filesystem::path& path, std::string reason) {
    return std::unexpected(MltError(mlt_error_kind::InvalidExportOutput{path, std::move(reason)}));
}

}  // namespace

std::expected<void, MltError> validate_export_options(const CompiledTimeline& timeline,
                                                      const ExportOptions& options) {
    if (options.quality && *options.quality > 100) {
        return invalid_timeline("Media Foundation quality must be between 0 and 100");
    }
    if (options.timeout <= std::chrono::nanoseconds::zero()) return invalid_timeline("export timeout must be positive");
    if (options.qscale && (*options.qscale == 0 || *options.qscale > 100)) {
        return invalid_timeline("export video quality must be between 1 and 100");
    }
    if (options.audio_channels && (*options.audio_channels < 1 || *options.audio_channels > 32)) {
        return invalid_timeline("export audio channels must be between 1 and 32");
    }
    const std::uint32_t length = timeline.duration();
    const auto [in, out] =
        options.frame_range.value_or(std::pair<std::uint32_t, std::uint32_t>{0, length});
    if (out > length || in >= out) {
        return invalid_timeline("export frame range " + std::to_string(in) + ".." + std::to_string(out) +
                       " is outside timeline duration " + std::to_string(length));
    }
    if (auto s = embedded_subtitle::validate_track(length, options, {in, out}); !s) return s;
    if (options.image_sequence_start && options.audio_codec) {
        return invalid_timeline("an image-sequence export cannot carry audio");
    }
    return {};
}

std::expected<void, MltError> validate_export_streams(const MltRuntime& runtime,
                                                      const std::filesystem::path& path,
                                                      const ExportOptions& options) {
    auto probe = runtime.probe_media_with_priority(path, RenderPriority::Foreground);
    if (!probe) {
        return bad_output(path, "the export artifact could not be probed: " + probe.error().message());
    }
    if (writes_video(options) && !probe->video) {
        return bad_output(path, "the avformat consumer wrote no video stream; the video encoder `" +
                                    options.video_codec + "` is not available in this FFmpeg build");
    }
    if (options.audio_codec && !probe->audio) {
        return bad_output(path, "the avformat consumer wrote no audio stream; the audio encoder `" +
                                    *options.audio_codec + "` is not available in this FFmpeg build");
    }
    return {};
}

namespace embedded_subtitle {

std::expected<void, MltError> validate_track(std::uint32_t length, const ExportOptions& options,
                                             std::pair<std::uint32_t, std::uint32_t> range) {
    if (!options.embedded_subtitles) return {};
    const EmbeddedSubtitleTrack& track = *options.embedded_subtitles;
    if (track.language.size() != 3 ||
        !std::ranges::all_of(track.language, [](char c) { return c >= 'a' && c <= 'z'; })) {
        return invalid_timeline("embedded subtitle language must be lowercase ISO 639-3");
    }
    if (track.cues.empty()) return invalid_timeline("embedded subtitle track must contain at least one cue");
    std::uint32_t lower = range.first;
    for (std::size_t i = 0; i < track.cues.size(); ++i) {
        const EmbeddedSubtitleCue& cue = track.cues[i];
        if (cue.start < lower || cue.start < range.first || cue.end > length || cue.end > range.second ||
            cue.end <= cue.start || cue.text.empty() || cue.text.find('\0') != std::string::npos) {
            return invalid_timeline("embedded subtitle cue " + std::to_string(i) +
                           " is invalid or outside the export range");
        }
        lower = cue.end;
    }
    return {};
}

}  // namespace embedded_subtitle

}  // namespace tavik::mlt::timeline
