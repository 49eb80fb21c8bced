#include "mlt_engine/export/source_decoding.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mlt_engine/media_producers.hpp"
#include "utils/file_fact_cache.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace tavik::mlt_engine::export_ {

namespace {

// The per-stream options of the stream analysis: one decoding thread, so
// the probe does not start a decoder's worth of frame threads itself.
class SingleThreadOptions {
public:
    explicit SingleThreadOptions(unsigned streams) : options_(streams, nullptr) {
        for (AVDictionary*& each : options_) av_dict_set(&each, "threads", "1", 0);
    }
    SingleThreadOptions(const SingleThreadOptions&) = delete;
    SingleThreadOptions& operator=(const SingleThreadOptions&) = delete;
    ~SingleThreadOptions() {
        for (AVDictionary*& each : options_) av_dict_free(&each);
    }
    AVDictionary** data() { return options_.empty() ? nullptr : options_.data(); }

private:
    std::vector<AVDictionary*> options_;
};

bool probe(const std::filesystem::path& path) {
    const media_producers::OpenFormat format = media_producers::open_format(path);
    if (!format) return false;
    SingleThreadOptions options(format->nb_streams);
    // The field order comes from the stream's first pictures, not its header.
    if (avformat_find_stream_info(format.get(), options.data()) < 0) return false;
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return false;
    return format->streams[video]->codecpar->field_order == AV_FIELD_PROGRESSIVE;
}

}  // namespace

bool progressive_video(const std::filesystem::path& path) {
    static utils::FileFactCache cache;
    return cache.get(path, probe);
}

void decode_sources_for_export(mlt::timeline::CompiledTimeline& graph) {
    const mlt::MltApi& api = graph.graph().api();
    media_producers::for_each_media_producer(graph.graph(), [&](mlt::MltProperties properties,
                                                                const std::filesystem::path& file) {
        if (api.mlt_properties_get(properties, "threads") == nullptr) {
            api.mlt_properties_set_int(properties, "threads", kExportDecodeThreads);
        }
        if (progressive_video(file)) api.mlt_properties_set_int(properties, "noimagecache", 1);
    });
}

}  // namespace tavik::mlt_engine::export_
