#include "mlt_engine/session/intra_decode.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tavik-mlt/timeline/graph.hpp"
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

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

bool probe(const std::filesystem::path& path) {
    // "file:" keeps a ':' or '?' in the path from reading as a protocol or
    // options.
    const std::string url = "file:" + path.string();
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, url.c_str(), nullptr, nullptr) < 0) return false;
    const std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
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

// An avformat producer's file; empty for every other service.
std::string_view avformat_file(const mlt::MltApi& api, mlt::MltProperties properties) {
    const char* service = api.mlt_properties_get(properties, "mlt_service");
    const char* resource = api.mlt_properties_get(properties, "resource");
    if (service == nullptr || resource == nullptr || std::strncmp(service, "avformat", 8) != 0) return {};
    return resource;
}

void decode_intra_on_one_thread_in(mlt::timeline::Graph& graph) {
    const mlt::MltApi& api = graph.api();
    for (mlt::MltProducer producer : graph.producers) {
        const mlt::MltProperties properties = api.mlt_producer_properties(producer);
        const std::string_view file = avformat_file(api, properties);
        if (file.empty() || !all_intra_video(std::filesystem::path(file))) continue;
        // MLT reads it when it opens the decoder, on the first frame.
        api.mlt_properties_set_int(properties, "threads", 1);
    }
    for (mlt::timeline::CompiledTimeline& inner : graph.nested) decode_intra_on_one_thread_in(inner.graph());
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
    decode_intra_on_one_thread_in(graph.graph());
}

}  // namespace tavik::mlt_engine::session::intra_decode
