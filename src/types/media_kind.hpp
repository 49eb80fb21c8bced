#pragma once
// What a file is by its name alone; the one classification that import,
// scans, thumbnails, proxies and the agent tools share.

#include <string_view>

namespace tavik::types {

enum class MediaKindValue { Video, Audio, Image, Text, Document, NonMedia, Other };

struct MediaKind {
    using enum MediaKindValue;
    // By the last extension of the path's name, ASCII letters lower-cased;
    // never touches the disk.
    static MediaKindValue from_path(std::string_view path);
};

}  // namespace tavik::types
