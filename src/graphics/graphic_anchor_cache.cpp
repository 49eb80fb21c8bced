// What a graphic file contributes to placements, read once per version of
// the file: one process-wide map from path to (stamp, anchors).

#include <map>
#include <mutex>

#include "graphic_anchor.hpp"
#include "graphic_document.hpp"
#include "graphic_document_elements.hpp"
#include "html_composition/engine.hpp"
#include "utils/read_file.hpp"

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

// Far above the 4 MiB a graphic is imported with, for one that grew under
// edits.
constexpr std::uintmax_t kMaxDocumentBytes = std::uintmax_t{64} << 20;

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
    // A file that cannot be read as text contributes no anchors.
    auto text = utils::read_text_file(path, kMaxDocumentBytes);
    auto anchors = std::make_shared<const DocumentAnchors>(text ? document_anchors(*text) : DocumentAnchors{});
    cache.by_path[key] = CachedDocument{stamp, anchors};
    return anchors;
}

}  // namespace tavik::graphic_anchor
