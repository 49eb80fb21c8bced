#pragma once
// Where a media file lives independently of where its volume is mounted: a
// relative path below the mount point in a fixed text form, and the folded
// form that lookups compare.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::media_catalog {

// Unicode normalisation form C, then full Unicode lower-casing (not ASCII
// only). A lookup hint: a case-sensitive file system may hold two files
// whose paths fold alike. Invalid UTF-8 is replaced by U+FFFD.
std::string fold_path(std::string_view text);

// `text` in normalisation form C, invalid UTF-8 replaced by U+FFFD.
std::string compose_nfc(std::string_view text);

struct MediaPath {
    std::string volume_id;
    // Segments joined by "/", each in form C; never empty, never absolute,
    // no "." or ".." segments.
    std::string relative_path;

    // `path` below `mount_path` (whole components); none when it is not
    // below it, equals it, or a remaining component is not a plain name.
    static std::optional<MediaPath> from_os(const std::filesystem::path& path, std::string_view volume_id,
                                            const std::filesystem::path& mount_path);

    friend bool operator==(const MediaPath&, const MediaPath&) = default;
};

}  // namespace tavik::media_catalog
