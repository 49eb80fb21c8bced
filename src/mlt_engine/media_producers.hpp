#pragma once
// What the per-file decoding choices of a compiled graph share: opening a
// media file with libavformat, and visiting each avformat producer of a
// graph and of the graphs nested in it with its file. The session's
// all-intra choice and the export's decoding choice each decide per file.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tavik-mlt/timeline/graph.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavik::mlt_engine::media_producers {

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using OpenFormat = std::unique_ptr<AVFormatContext, FormatCloser>;

// The file opened for reading, or null.
inline OpenFormat open_format(const std::filesystem::path& path) {
    // "file:" keeps a ':' or '?' in the path from reading as a protocol or
    // options.
    const std::string url = "file:" + path.string();
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, url.c_str(), nullptr, nullptr) < 0) return nullptr;
    return OpenFormat(opened);
}

// `visit(properties, file)` for each avformat producer, nested graphs too.
template <class Visit>
void for_each_media_producer(mlt::timeline::Graph& graph, Visit&& visit) {
    const mlt::MltApi& api = graph.api();
    for (mlt::MltProducer producer : graph.producers) {
        const mlt::MltProperties properties = api.mlt_producer_properties(producer);
        const char* service = api.mlt_properties_get(properties, "mlt_service");
        const char* resource = api.mlt_properties_get(properties, "resource");
        if (service == nullptr || resource == nullptr || std::string_view(service).substr(0, 8) != "avformat") {
            continue;
        }
        visit(properties, std::filesystem::path(resource));
    }
    for (mlt::timeline::CompiledTimeline& inner : graph.nested) for_each_media_producer(inner.graph(), visit);
}

}  // namespace tavik::mlt_engine::media_producers
