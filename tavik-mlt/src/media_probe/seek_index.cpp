#include "tavik-mlt/src/media_probe/seek_index.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

#include "utils/file_fact_cache.hpp"

namespace tavik::mlt::media_probe {

namespace {

// Enough for every container that announces itself in its first packets
// (a transport stream needs a few hundred bytes, a program stream a pack
// header); far below what opening the file for decoding reads.
constexpr unsigned kMaxProbeBytes = 1U << 20;

struct AvioCloser {
    void operator()(AVIOContext* io) const { avio_closep(&io); }
};

// Demuxers flagged AVFMT_GENERIC_INDEX index only what they have already
// read (raw H.264, HEVC, MPEG-4 part 2 and MPEG video elementary streams,
// Ogg …), and AVFMT_TS_DISCONT marks the MPEG program and transport
// streams, whose seeks search timestamps in the byte stream. Either way a
// seek lands near, not on, a keyframe before the wanted frame, and only
// the producer's pre-roll decodes from far enough back.
bool demuxer_seeks_by_index(const AVInputFormat& format) {
    return (format.flags & (AVFMT_GENERIC_INDEX | AVFMT_TS_DISCONT)) == 0;
}

bool probe(const std::filesystem::path& path) {
    // "file:" keeps a ':' or '?' in the path from reading as a protocol or
    // options.
    const std::string url = "file:" + path.string();
    AVIOContext* raw = nullptr;
    if (avio_open2(&raw, url.c_str(), AVIO_FLAG_READ, nullptr, nullptr) < 0) return false;
    const std::unique_ptr<AVIOContext, AvioCloser> io(raw);
    const AVInputFormat* format = nullptr;
    if (av_probe_input_buffer2(io.get(), &format, url.c_str(), nullptr, 0, kMaxProbeBytes) < 0 ||
        format == nullptr) {
        return false;
    }
    return demuxer_seeks_by_index(*format);
}

}  // namespace

bool container_has_seek_index(const std::filesystem::path& path) {
    static utils::FileFactCache cache;
    return cache.get(path, probe);
}

}  // namespace tavik::mlt::media_probe
