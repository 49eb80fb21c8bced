#include "tavik-mlt/src/timeline/export/subtitle_remux.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tavik::mlt::timeline::subtitle_remux {

namespace {

std::unexpected<MltError> failed(const std::filesystem::path& path, std::string reason) {
    return std::unexpected(MltError(mlt_error_kind::InvalidExportOutput{path, std::move(reason)}));
}

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string lower_trimmed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// mov_text for the QuickTime family, SubRip for Matroska; none otherwise.
AVCodecID subtitle_codec(std::string_view container) {
    const std::string name = lower_trimmed(container);
    if (name == "mp4" || name == "mov" || name == "m4v" || name == "ipod") return AV_CODEC_ID_MOV_TEXT;
    if (name == "matroska" || name == "mkv") return AV_CODEC_ID_SUBRIP;
    return AV_CODEC_ID_NONE;
}

// The header the subtitle encoders parse their one style from.
constexpr const char* kAssHeader =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 384\n"
    "PlayResY: 288\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// A cue's text as an event line; line breaks become ASS's own.
std::string ass_event(const std::string& text) {
    std::string body;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' || text[i] == '\r') {
            body += "\\N";
        } else {
            body += text[i];
        }
    }
    return "0,0,Default,,0,0,0,," + body;
}

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c == nullptr) return;
        if (c->pb != nullptr && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Removes the temporary unless it was renamed over the output.
struct TemporaryFile {
    std::filesystem::path path;
    bool kept = false;
    ~TemporaryFile() {
        if (!kept && !path.empty()) ::unlink(path.c_str());
    }
};

// A new file of our own beside the output, made with mkstemp so that no
// name fixed in advance can have been planted as a link by someone sharing
// the folder; it takes the output's permission bits, since it replaces it.
std::expected<std::filesystem::path, std::string> temporary_beside(const std::filesystem::path& path) {
    struct stat original {};
    if (::stat(path.c_str(), &original) != 0) {
        return std::unexpected(std::string("the export could not be read to add subtitles: ") + std::strerror(errno));
    }
    std::string name = path.string() + ".subtitles-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return std::unexpected(std::string("the subtitle copy could not be created: ") + std::strerror(errno));
    }
    const bool moded = ::fchmod(fd, original.st_mode & 0777) == 0;
    const int saved = errno;
    ::close(fd);
    if (!moded) {
        ::unlink(name.c_str());
        return std::unexpected(std::string("the subtitle copy could not be created: ") + std::strerror(saved));
    }
    return std::filesystem::path(name);
}

}  // namespace

std::expected<void, MltError> check_container(std::string_view container) {
    if (subtitle_codec(container) == AV_CODEC_ID_NONE) {
        return std::unexpected(MltError::invalid_timeline(
            "embedded subtitles need an MP4, MOV or Matroska container, not " + std::string(container)));
    }
    return {};
}

std::expected<void, MltError> add_subtitle_stream(const std::filesystem::path& path,
                                                  const ExportOptions& options,
                                                  const EmbeddedSubtitleTrack& track,
                                                  std::uint32_t first_frame,
                                                  std::uint32_t frame_rate_num,
                                                  std::uint32_t frame_rate_den) {
    const AVCodecID codec_id = subtitle_codec(options.container);
    if (codec_id == AV_CODEC_ID_NONE) {
        return std::unexpected(MltError::invalid_timeline("embedded subtitles need an MP4, MOV or Matroska container"));
    }
    AVFormatContext* raw_in = nullptr;
    if (const int code = avformat_open_input(&raw_in, path.c_str(), nullptr, nullptr); code < 0) {
        return failed(path, "the export could not be reopened to add subtitles: " + av_text(code));
    }
    std::unique_ptr<AVFormatContext, InputCloser> in(raw_in);
    if (const int code = avformat_find_stream_info(in.get(), nullptr); code < 0) {
        return failed(path, "the export could not be read to add subtitles: " + av_text(code));
    }

    // The encoder makes the stream's sample description and each cue's
    // packet in the container's own subtitle form.
    const AVCodec* encoder = avcodec_find_encoder(codec_id);
    if (encoder == nullptr) return failed(path, "this FFmpeg build has no subtitle encoder for the container");
    std::unique_ptr<AVCodecContext, CodecCloser> enc(avcodec_alloc_context3(encoder));
    if (!enc) return failed(path, "out of memory");
    const AVRational frame_time{static_cast<int>(frame_rate_den), static_cast<int>(frame_rate_num)};
    enc->time_base = frame_time;
    const std::string header = kAssHeader;
    enc->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(header.size() + 1));
    if (enc->subtitle_header == nullptr) return failed(path, "out of memory");
    std::copy(header.begin(), header.end(), enc->subtitle_header);
    enc->subtitle_header_size = static_cast<int>(header.size());
    if (const int code = avcodec_open2(enc.get(), encoder, nullptr); code < 0) {
        return failed(path, "the subtitle encoder could not be opened: " + av_text(code));
    }

    auto made = temporary_beside(path);
    if (!made) return failed(path, std::move(made).error());
    TemporaryFile temporary{*made};
    const std::filesystem::path& temporary_path = temporary.path;
    AVFormatContext* raw_out = nullptr;
    const std::string container = lower_trimmed(options.container) == "mkv" ? "matroska" : lower_trimmed(options.container);
    if (const int code = avformat_alloc_output_context2(&raw_out, nullptr, container.c_str(), temporary_path.c_str());
        code < 0) {
        return failed(path, "the subtitle copy could not be created: " + av_text(code));
    }
    std::unique_ptr<AVFormatContext, OutputCloser> out(raw_out);
    av_dict_copy(&out->metadata, in->metadata, 0);

    std::vector<int> stream_map(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* source = in->streams[i];
        const AVMediaType type = source->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        AVStream* copy = avformat_new_stream(out.get(), nullptr);
        if (copy == nullptr) return failed(path, "out of memory");
        if (const int code = avcodec_parameters_copy(copy->codecpar, source->codecpar); code < 0) {
            return failed(path, "a stream could not be copied: " + av_text(code));
        }
        copy->time_base = source->time_base;
        copy->avg_frame_rate = source->avg_frame_rate;
        copy->r_frame_rate = source->r_frame_rate;
        copy->sample_aspect_ratio = source->sample_aspect_ratio;
        av_dict_copy(&copy->metadata, source->metadata, 0);
        stream_map[i] = copy->index;
    }
    AVStream* subtitles = avformat_new_stream(out.get(), nullptr);
    if (subtitles == nullptr) return failed(path, "out of memory");
    if (const int code = avcodec_parameters_from_context(subtitles->codecpar, enc.get()); code < 0) {
        return failed(path, "the subtitle stream could not be described: " + av_text(code));
    }
    subtitles->time_base = frame_time;
    av_dict_set(&subtitles->metadata, "language", track.language.c_str(), 0);

    if (const int code = avio_open(&out->pb, temporary_path.c_str(), AVIO_FLAG_WRITE); code < 0) {
        return failed(path, "the subtitle copy could not be opened: " + av_text(code));
    }
    AVDictionary* muxer_options = nullptr;
    if (options.faststart) av_dict_set(&muxer_options, "movflags", "+faststart", 0);
    const int header_code = avformat_write_header(out.get(), &muxer_options);
    av_dict_free(&muxer_options);
    if (header_code < 0) return failed(path, "the subtitle copy could not be started: " + av_text(header_code));

    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!packet) return failed(path, "out of memory");
    const AVRational out_time = subtitles->time_base;
    std::size_t next_cue = 0;
    std::vector<std::uint8_t> buffer(1 << 16);
    // Writes every cue that starts before `limit` (in the subtitle stream's
    // time base); all of them when there is no limit.
    const auto write_cues = [&](std::optional<std::int64_t> limit) -> std::expected<void, MltError> {
        for (; next_cue < track.cues.size(); ++next_cue) {
            const EmbeddedSubtitleCue& cue = track.cues[next_cue];
            const std::int64_t start = av_rescale_q(static_cast<std::int64_t>(cue.start) - first_frame,
                                                    frame_time, out_time);
            if (limit && start > *limit) break;
            const std::string event = ass_event(cue.text);
            AVSubtitleRect rect{};
            rect.type = SUBTITLE_ASS;
            rect.ass = const_cast<char*>(event.c_str());
            AVSubtitleRect* rects[] = {&rect};
            AVSubtitle sub{};
            sub.num_rects = 1;
            sub.rects = rects;
            sub.end_display_time = 0;
            if (event.size() + 64 > buffer.size()) buffer.resize(event.size() * 2 + 64);
            const int size = avcodec_encode_subtitle(enc.get(), buffer.data(), static_cast<int>(buffer.size()), &sub);
            if (size < 0) return failed(path, "a subtitle cue could not be encoded: " + av_text(size));
            AVPacket* cue_packet = av_packet_alloc();
            if (cue_packet == nullptr) return failed(path, "out of memory");
            std::unique_ptr<AVPacket, PacketCloser> owned(cue_packet);
            if (av_new_packet(cue_packet, size) < 0) return failed(path, "out of memory");
            std::copy_n(buffer.data(), size, cue_packet->data);
            cue_packet->stream_index = subtitles->index;
            cue_packet->pts = start;
            cue_packet->dts = start;
            cue_packet->duration = av_rescale_q(static_cast<std::int64_t>(cue.end) - cue.start, frame_time, out_time);
            cue_packet->flags |= AV_PKT_FLAG_KEY;
            if (const int code = av_interleaved_write_frame(out.get(), cue_packet); code < 0) {
                return failed(path, "a subtitle cue could not be written: " + av_text(code));
            }
        }
        return {};
    };

    while (true) {
        const int read = av_read_frame(in.get(), packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return failed(path, "the export could not be read to add subtitles: " + av_text(read));
        const int target = stream_map[static_cast<std::size_t>(packet->stream_index)];
        if (target < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        const AVRational source_time = in->streams[packet->stream_index]->time_base;
        if (packet->dts != AV_NOPTS_VALUE) {
            if (auto s = write_cues(av_rescale_q(packet->dts, source_time, out_time)); !s) return s;
        }
        av_packet_rescale_ts(packet.get(), source_time, out->streams[target]->time_base);
        packet->stream_index = target;
        packet->pos = -1;
        if (const int code = av_interleaved_write_frame(out.get(), packet.get()); code < 0) {
            return failed(path, "a packet could not be copied: " + av_text(code));
        }
    }
    if (auto s = write_cues(std::nullopt); !s) return s;
    if (const int code = av_write_trailer(out.get()); code < 0) {
        return failed(path, "the subtitle copy could not be finished: " + av_text(code));
    }
    out.reset();
    std::error_code error;
    std::filesystem::rename(temporary_path, path, error);
    if (error) return failed(path, "the subtitle copy could not replace the export: " + error.message());
    temporary.kept = true;
    return {};
}

}  // namespace tavik::mlt::timeline::subtitle_remux
