#pragma once
// The fixed orders and projections in which commands walk the media pool.
// Text order is byte order over UTF-8, with no case folding or locale; UUIDs
// order by their 16 bytes; paths by components (see project_path). Sorts
// are stable.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/media.hpp"

namespace tavik::types {

// By `file_name`, ascending.
void sort_by_file_name(std::vector<const MediaItem*>& items);
// By `file_path` in component order, then by `id`.
void sort_by_path_then_id(std::vector<const MediaItem*>& items);
// By `id`; the result does not depend on the given order.
void sort_by_id(std::vector<MediaItem>& items);

// One {id, name, parent_id} object per bin, in list order.
nlohmann::json bins_as_json(const std::vector<MediaFolder>& folders);

struct HtmlComposition {
    std::string label;  // the clip name when set (even empty), else the file name
    utils::Uuid id;
    std::string file_path;

    friend bool operator==(const HtmlComposition&, const HtmlComposition&) = default;
};
// The items whose video codec is exactly "html-composition", in pool order.
std::vector<HtmlComposition> html_compositions(const std::vector<MediaItem>& items);

}  // namespace tavik::types
