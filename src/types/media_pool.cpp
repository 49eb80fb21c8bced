#include "types/media_pool.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "types/project_path.hpp"

namespace tavik::types {

void sort_by_file_name(std::vector<const MediaItem*>& items) {
    // std::string compares its bytes as unsigned char.
    std::ranges::stable_sort(
        items, [](const MediaItem* a, const MediaItem* b) { return a->file_name < b->file_name; });
}

void sort_by_path_then_id(std::vector<const MediaItem*>& items) {
    std::ranges::stable_sort(items, [](const MediaItem* a, const MediaItem* b) {
        if (const auto c = compare_path_components(a->file_path, b->file_path); c != 0) {
            return c < 0;
        }
        return a->id < b->id;
    });
}

void sort_by_id(std::vector<MediaItem>& items) {
    std::ranges::stable_sort(items, {}, &MediaItem::id);
}

nlohmann::json bins_as_json(const std::vector<MediaFolder>& folders) {
    nlohmann::json out = nlohmann::json::array();
    for (const MediaFolder& f : folders) {
        out.push_back({{"id", f.id.to_string()},
                       {"name", f.name},
                       {"parent_id", f.parent_id ? nlohmann::json(f.parent_id->to_string())
                                                 : nlohmann::json(nullptr)}});
    }
    return out;
}

std::vector<HtmlComposition> html_compositions(const std::vector<MediaItem>& items) {
    std::vector<HtmlComposition> out;
    for (const MediaItem& item : items) {
        if (item.media_info.codec_video != "html-composition") continue;
        out.push_back({item.clip_name.value_or(item.file_name), item.id, item.file_path});
    }
    return out;
}

}  // namespace tavik::types
