#include "mlt_engine/session/intra_decode.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "mlt_engine/media_producers.hpp"
#include "utils/file_fact_cache.hpp"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace tavik::mlt_engine::session::intra_decode {

namespace {

// Packets of other streams read on the way; an interleaved file reaches
// its video within a few of them.
constexpr int kMaxPacketsRead = 8 * kProbedPackets;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

bool probe(const std::filesystem::path& path) {
    const media_producers::OpenFormat format = media_producers::open_format(path);
    if (!format) return false;
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0 || (format->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) return false;
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return false;
    int frames = 0;
    for (int read = 0; read < kMaxPacketsRead && frames < kProbedPackets; ++read) {
        if (av_read_frame(format.get(), packet.get()) < 0) break;
        const bool ours = packet->stream_index == video;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet.get());
        if (!ours) continue;
        if (!key) return false;
        ++frames;
    }
    // A still picture, one frame long, has nothing to gain.
    return frames > 1;
}

}  // namespace

bool all_intra_video(const std::filesystem::path& path) {
    static utils::FileFactCache cache;
    return cache.get(path, probe);
}

bool renders_at_random(MltSessionKind kind) {
    switch (kind) {
        case MltSessionKind::ProgramPreview:
        case MltSessionKind::FrameEffects:
        case MltSessionKind::FrameBypass:
        case MltSessionKind::MotionProxy:
            return true;
        default:
            return false;
    }
}

void decode_intra_on_one_thread(mlt::timeline::CompiledTimeline& graph) {
    const mlt::MltApi& api = graph.graph().api();
    media_producers::for_each_media_producer(graph.graph(), [&](mlt::MltProperties properties,
                                                                const std::filesystem::path& file) {
        // MLT reads it when it opens the decoder, on the first frame.
        if (all_intra_video(file)) api.mlt_properties_set_int(properties, "threads", 1);
    });
}

}  // namespace tavik::mlt_engine::session::intra_decode
