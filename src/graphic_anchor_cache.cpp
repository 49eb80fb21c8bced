// What a graphic file contributes to placements, read once per version of
// the file: one process-wide map from path to (stamp, anchors).

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "graphic_anchor.hpp"
#include "graphic_document.hpp"
#include "graphic_document_elements.hpp"
#include "html_composition/engine.hpp"
#include "utils/json/detail/utf8.hpp"

namespace tavik::graphic_anchor {

namespace {

struct CachedDocument {
    std::optional<html_composition::DocumentStamp> stamp;
    std::shared_ptr<const DocumentAnchors> anchors;
};

struct Documents {
    std::mutex mutex;
    std::map<std::string, CachedDocument> by_path;  // guarded by mutex
};

Documents& documents() {
    static auto* cache = new Documents;  // never destroyed: lookups may run during exit
    return *cache;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !json::detail::valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

DocumentAnchors document_anchors(std::string_view html) {
    auto structure = graphic_document::structure(html);
    if (!structure) return {};
    DocumentAnchors out;
    for (const auto& beat : structure->beats) {
        if (!beat.anchor) continue;
        if (auto anchor = Anchor::parse(*beat.anchor)) out.beats.emplace_back(beat.id, *anchor);
    }
    for (auto& path : graphic_document::elements::tracked_paths(html)) {
        if (path.track.empty()) continue;
        auto clip = utils::Uuid::parse(path.clip);
        if (!clip) continue;
        std::vector<Sample> samples = parse_samples(path.points);
        if (samples.empty()) continue;
        out.tracked.push_back({std::move(path.track), *clip, std::move(samples)});
    }
    out.duration_secs = structure->duration_secs;
    out.width = structure->width;
    out.height = structure->height;
    return out;
}

std::shared_ptr<const DocumentAnchors> anchors_of(const std::filesystem::path& path) {
    const auto stamp = html_composition::document_stamp(path);
    Documents& cache = documents();
    // The file is read under the lock, so one version is parsed only once.
    std::lock_guard hold(cache.mutex);
    const std::string key = path.native();
    if (auto it = cache.by_path.find(key); it != cache.by_path.end() && it->second.stamp == stamp) {
        return it->second.anchors;
    }
    auto text = read_text(path);
    auto anchors = std::make_shared<const DocumentAnchors>(text ? document_anchors(*text) : DocumentAnchors{});
    cache.by_path[key] = CachedDocument{stamp, anchors};
    return anchors;
}

}  // namespace tavik::graphic_anchor
