#include "preview/monitors/source/thumbnail_still.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include "preview/scrub/scrub_scope_image.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::metal_preview::source {

namespace fs = std::filesystem;
using scrub::ScopeImageFormat;

namespace {

std::optional<ScopeImageFormat> format_of_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".png") return ScopeImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ScopeImageFormat::Jpeg;
    if (ext == ".webp") return ScopeImageFormat::WebP;
    if (ext == ".bmp") return ScopeImageFormat::Bmp;
    if (ext == ".gif") return ScopeImageFormat::Gif;
    return std::nullopt;
}

// The whole file when it is a regular file of a thumbnail's size; a link
// is not followed, so the project file cannot point it at a device.
std::optional<std::vector<std::uint8_t>> read_small_file(const fs::path& path) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (raw < 0) return std::nullopt;
    utils::UniqueFd fd(raw);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > kStillMaxFileBytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

bool drawable(std::uint32_t width, std::uint32_t height) {
    return width > 0 && height > 0 && width <= kStillMaxSide && height <= kStillMaxSide;
}

}  // namespace

std::vector<std::uint8_t> dimmed_bgra(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out[i] = static_cast<std::uint8_t>(rgba[i + 2] / 3);
        out[i + 1] = static_cast<std::uint8_t>(rgba[i + 1] / 3);
        out[i + 2] = static_cast<std::uint8_t>(rgba[i] / 3);
        out[i + 3] = 255;
    }
    return out;
}

std::optional<DimmedStill> dimmed_thumbnail_still(const fs::path& path) {
    const std::optional<ScopeImageFormat> format = format_of_extension(path);
    if (!format) return std::nullopt;
    const auto bytes = read_small_file(path);
    if (!bytes) return std::nullopt;
    // The size is checked from the header alone: a small file may announce
    // a picture of gigabytes.
    const auto size = scrub::scope_image_header_size(*format, *bytes);
    if (!size || !drawable(size->width, size->height)) return std::nullopt;
    auto image = scrub::decode_scope_image(path, 0);
    // The file may have been replaced between the two reads.
    if (!image || !drawable(image->width, image->height) ||
        image->pixels.size() != std::size_t{image->width} * image->height * 4) {
        return std::nullopt;
    }
    return DimmedStill{dimmed_bgra(image->pixels), image->width, image->height};
}

}  // namespace tavik::commands::metal_preview::source
