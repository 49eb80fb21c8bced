#pragma once
// Still images for the page's scopes: a file decoded to straight RGBA8,
// optionally narrowed. The file must be a regular file inside the open
// project's folder or one of its media items' files; the picture's size is
// read from its header and an image above 16384 on a side or 2^28 pixels
// is refused before any pixel is decoded.
//
//   auto allowed = confine_scope_image_path(path, roots);
//   auto image = decode_scope_image(*allowed, 1000);   // at most 1000 wide

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "preview/scrub/scrub_pixels.hpp"
#include "base/error.hpp"

namespace tavik::commands::scrub {

inline constexpr std::uint32_t kScopeImageMaxSide = 16384;
inline constexpr std::uint64_t kScopeImageMaxPixels = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kScopeImageMaxFileBytes = std::uint64_t{512} << 20;

enum class ScopeImageFormat { Png, Jpeg, WebP, Bmp, Gif };

// The format the first bytes announce; nothing for any other content.
std::optional<ScopeImageFormat> guess_scope_image_format(std::span<const std::uint8_t> head);

// The picture's size from its header; an error text for a header that
// does not hold one.
std::expected<OutputSize, std::string> scope_image_header_size(ScopeImageFormat format,
                                                               std::span<const std::uint8_t> bytes);

// Where a page's image path may lead: the project's folder (any file under
// it) and single media files.
struct ScopeImageRoots {
    std::optional<std::filesystem::path> project_folder;
    std::vector<std::filesystem::path> media_files;
};

// The canonical path when it names a regular file the roots allow;
// Internal "image open failed: …" otherwise.
Result<std::filesystem::path> confine_scope_image_path(const std::string& path, const ScopeImageRoots& roots);

// Opens, guesses, checks the size and decodes; narrowed to `max_width`
// (0: no limit) keeping the aspect, with a bilinear filter. Blocking.
Result<RgbaImage> decode_scope_image(const std::filesystem::path& path, std::uint32_t max_width);

}  // namespace tavik::commands::scrub
