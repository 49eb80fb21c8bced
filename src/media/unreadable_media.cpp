#include "media/unreadable_media.hpp"

#include <memory>
#include <string>
#include <system_error>

#include "utils/libav.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media {

namespace {

namespace fs = std::filesystem;

using InputHandle = std::unique_ptr<AVFormatContext, utils::libav::FormatClose>;

// A negated errno: the system refused the file (missing, no permission),
// which says nothing about its bytes.
bool is_system_error(int code) { return code < 0 && code > -4096; }

bool readable_stream(const AVCodecParameters& stream) {
    if (stream.codec_type == AVMEDIA_TYPE_VIDEO) return stream.width > 0 && stream.height > 0;
    if (stream.codec_type == AVMEDIA_TYPE_AUDIO) return stream.sample_rate > 0;
    return false;
}

}  // namespace

std::string_view unreadable_media_text(UnreadableMedia cause) {
    switch (cause) {
        case UnreadableMedia::EmptyFile:
            return "empty file";
        case UnreadableMedia::NotMedia:
            return "not a media file";
        case UnreadableMedia::NoVideoOrAudio:
            return "no video or audio stream";
    }
    return "not a media file";
}

std::optional<UnreadableMedia> unreadable_media_cause(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    if (size == 0) return UnreadableMedia::EmptyFile;

    AVFormatContext* opened = nullptr;
    // On failure avformat_open_input frees the context itself.
    if (const int rc = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); rc < 0) {
        if (is_system_error(rc)) return std::nullopt;
        return UnreadableMedia::NotMedia;
    }
    const InputHandle input(opened);
    if (const int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0 && is_system_error(rc)) {
        return std::nullopt;
    }
    // Stray bytes a demuxer still claims come out without any stream.
    if (input->nb_streams == 0) return UnreadableMedia::NotMedia;
    bool video_or_audio = false;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* stream = input->streams[i]->codecpar;
        if (stream == nullptr) continue;
        if (stream->codec_type != AVMEDIA_TYPE_VIDEO && stream->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        video_or_audio = true;
        if (readable_stream(*stream)) return std::nullopt;
    }
    // A demuxer that takes stray bytes for a stream of unknown size (the
    // image and raw demuxers go by the name alone) has read nothing.
    return video_or_audio ? UnreadableMedia::NotMedia : UnreadableMedia::NoVideoOrAudio;
}

TavikError unreadable_media_error(UnreadableMedia cause, const fs::path& path) {
    const fs::path name = path.filename();
    const std::string shown = utils::lossy_utf8(name.empty() ? path.native() : name.native());
    return TavikError(error_kind::MediaProbe{std::string(unreadable_media_text(cause)) + ": " + shown, {}});
}

}  // namespace tavik::commands::media
