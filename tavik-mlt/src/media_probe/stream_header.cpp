#include "tavik-mlt/src/media_probe/stream_header.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>

#include "tavik-mlt/src/media_probe/format_context.hpp"

namespace tavik::mlt::media_probe {

namespace {


}  // namespace

std::optional<StreamHeader> read_stream_header(const std::string& path, int stream_index) {
    AVFormatContext* raw = nullptr;
    // avformat_open_input frees the context on failure.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    if (stream_index < 0 || static_cast<unsigned>(stream_index) >= input->nb_streams) return std::nullopt;
    const AVStream* stream = input->streams[stream_index];
    StreamHeader header;
    const AVColorPrimaries primaries = stream->codecpar->color_primaries;
    if (primaries != AVCOL_PRI_UNSPECIFIED && primaries != AVCOL_PRI_RESERVED0 && primaries != AVCOL_PRI_RESERVED) {
        header.color_primaries = static_cast<std::int32_t>(primaries);
    }
    AVRational sar = stream->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = stream->codecpar->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) header.sample_aspect_ratio = static_cast<double>(sar.num) / sar.den;
    return header;
}

}  // namespace tavik::mlt::media_probe
