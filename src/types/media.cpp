#include "types/media.hpp"
#include "utils/json/value.hpp"

#include "types/project_path.hpp"
#include "utils/json/detail/utf8.hpp"

namespace tavik::types {

namespace {

bool same_optional_path(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same_path_components(*a, *b);
}

}  // namespace

bool operator==(const MediaItem& a, const MediaItem& b) {
    return a.id == b.id && same_path_components(a.file_path, b.file_path) &&
           a.file_name == b.file_name && a.clip_name == b.clip_name &&
           a.media_info == b.media_info &&
           a.display_rotation_degrees == b.display_rotation_degrees &&
           a.display_flip_horizontal == b.display_flip_horizontal &&
           same_optional_path(a.thumbnail_path, b.thumbnail_path) &&
           a.is_offline == b.is_offline && a.folder_id == b.folder_id &&
           same_optional_path(a.proxy_path, b.proxy_path) && a.proxy_profile == b.proxy_profile &&
           a.description == b.description && a.tags == b.tags && a.transcript == b.transcript &&
           a.color == b.color && a.playability == b.playability;
}

MediaItem without_cache_pointers(const MediaItem& item) {
    MediaItem copy = item;
    copy.thumbnail_path.reset();
    copy.proxy_path.reset();
    copy.proxy_profile.reset();
    return copy;
}

void adopt_cache_pointers(MediaItem& item, const MediaItem& live) {
    item.thumbnail_path = live.thumbnail_path;
    item.proxy_path = live.proxy_path;
    item.proxy_profile = live.proxy_profile;
}

}  // namespace tavik::types

namespace tavik::json {

std::optional<Error> Codec<types::MediaItem>::unwritable(const types::MediaItem& item) {
    // The record's name is only built for the rare refusal.
    const auto check = [&](std::string_view key, const std::string* path) -> std::optional<Error> {
        if (path == nullptr || detail::valid_utf8(*path)) return std::nullopt;
        return types::non_utf8_path_error("media item " + item.id.to_string(), key,
                                          std::string_view(*path));
    };
    const auto opt = [](const std::optional<std::string>& p) { return p ? &*p : nullptr; };
    if (auto e = check("file_path", &item.file_path)) return e;
    if (auto e = check("thumbnail_path", opt(item.thumbnail_path))) return e;
    return check("proxy_path", opt(item.proxy_path));
}

}  // namespace tavik::json

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::MediaInfo);
TAVIK_JSON_INSTANTIATE(tavik::types::MediaFolder);
TAVIK_JSON_INSTANTIATE(tavik::types::MediaItem);
