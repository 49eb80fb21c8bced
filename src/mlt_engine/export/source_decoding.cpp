#include "mlt_engine/export/source_decoding.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavik-mlt/timeline/graph.hpp"
#include "utils/file_fact_cache.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace tavik::mlt_engine::export_ {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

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
    // "file:" keeps a ':' or '?' in the path from reading as a protocol or
    // options.
    const std::string url = "file:" + path.string();
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, url.c_str(), nullptr, nullptr) < 0) return false;
    const std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    SingleThreadOptions options(format->nb_streams);
    // The field order comes from the stream's first pictures, not its header.
    if (avformat_find_stream_info(format.get(), options.data()) < 0) return false;
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return false;
    return format->streams[video]->codecpar->field_order == AV_FIELD_PROGRESSIVE;
}

// An avformat producer's file; empty for every other service.
std::string_view avformat_file(const mlt::MltApi& api, mlt::MltProperties properties) {
    const char* service = api.mlt_properties_get(properties, "mlt_service");
    const char* resource = api.mlt_properties_get(properties, "resource");
    if (service == nullptr || resource == nullptr || std::strncmp(service, "avformat", 8) != 0) return {};
    return resource;
}

void decode_sources_in(mlt::timeline::Graph& graph) {
    const mlt::MltApi& api = graph.api();
    for (mlt::MltProducer producer : graph.producers) {
        const mlt::MltProperties properties = api.mlt_producer_properties(producer);
        const std::string_view file = avformat_file(api, properties);
        if (file.empty()) continue;
        if (api.mlt_properties_get(properties, "threads") == nullptr) {
            api.mlt_properties_set_int(properties, "threads", kExportDecodeThreads);
        }
        if (progressive_video(std::filesystem::path(file))) {
            api.mlt_properties_set_int(properties, "noimagecache", 1);
        }
    }
    for (mlt::timeline::CompiledTimeline& inner : graph.nested) decode_sources_in(inner.graph());
}

}  // namespace

bool progressive_video(const std::filesystem::path& path) {
    static utils::FileFactCache cache;
    return cache.get(path, probe);
}

void decode_sources_for_export(mlt::timeline::CompiledTimeline& graph) { decode_sources_in(graph.graph()); }

}  // namespace tavik::mlt_engine::export_
