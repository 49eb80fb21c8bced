#include "thumbnails/thumbnail_cache.hpp"

#include <sys/stat.h>

#include <system_error>

#include "thumbnails/thumbnail.hpp"
#include "base/error.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_identity.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"
#include "utils/no_links.hpp"

namespace tavik::commands::thumbnail {

namespace fs = std::filesystem;

namespace {

// These lines belong with the media actions that record thumbnails.
constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::media_actions";

const fs::path kCacheFolder = fs::path(".tavik") / "cache" / "thumbnails";

// Whether the cached file is there, looked for without following links.
bool cached_file_present(const fs::path& root, const fs::path& cached) {
    auto folder = utils::no_links::open_folder_below(root, kCacheFolder, false);
    if (!folder) return false;
    struct stat info {};
    return ::fstatat(folder->get(), cached.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

bool png_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() != 4) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(ext[1]) == 'p' && lower(ext[2]) == 'n' && lower(ext[3]) == 'g';
}

}  // namespace

std::string thumb_cache_key(const fs::path& path) {
    std::string identity;
    if (auto key = utils::file_identity::file_key(path)) {
        identity = std::move(*key);
    } else {
        std::error_code ec;
        const fs::path canonical = fs::canonical(path, ec);
        identity = utils::blake3_hex(ec ? path.native() : canonical.native());
    }
    return identity + (png_extension(path) ? "-v6" : "-v5");
}

fs::path thumbnail_cache_path(const fs::path& root, const fs::path& media_path) {
    return root / kCacheFolder / (thumb_cache_key(media_path) + ".png");
}

runtime::Task<std::expected<fs::path, std::string>> write_cached_thumbnail(fs::path root, fs::path media_path,
                                                                           std::string png) {
    const fs::path cached = thumbnail_cache_path(root, media_path);
    // Writes to one thumbnail are admitted one at a time, as every atomic
    // write to one destination is.
    const auto lock = utils::destination_lock(cached);
    auto held = co_await lock->lock();
    auto write = [root = std::move(root), name = cached.filename().string(), png = std::move(png)] {
        return utils::no_links::replace_file_below(root, kCacheFolder, name, png);
    };
    if (auto written = co_await runtime::spawn_blocking(std::move(write)); !written) {
        co_return std::unexpected(os_error_text(written.error()));
    }
    co_return cached;
}

runtime::Task<std::optional<fs::path>> ensure_thumbnail(fs::path root, types::MediaItem media,
                                                        runtime::AsyncSemaphore& callers,
                                                        SharedThumbnailSessions sessions) {
    const fs::path cached = thumbnail_cache_path(root, media.file_path);
    if (co_await runtime::spawn_blocking([&root, &cached] { return cached_file_present(root, cached); })) {
        co_return cached;
    }
    if (media.media_info.width == 0) co_return std::nullopt;

    // The folder first, so a cache that cannot be made costs no render.
    auto make_folder = [&root]() -> int {
        auto folder = utils::no_links::open_folder_below(root, kCacheFolder, true);
        return folder ? 0 : folder.error();
    };
    if (const int made = co_await runtime::spawn_blocking(make_folder); made != 0) {
        log::warn(kLogTarget, "thumbnail cache mkdir failed: " + os_error_text(made));
        co_return std::nullopt;
    }

    ThumbnailExtraction request{media, kCacheThumbnailTime, kCacheThumbnailWidth, kCacheThumbnailHeight,
                                ThumbnailDecodePath::Background, ThumbnailRenderMode::Timeline};
    auto png = co_await extract_thumbnail_png_inner(std::move(request), callers, std::move(sessions));
    if (!png) {
        log::warn(kLogTarget, "thumbnail decode failed for " + media.file_path + ": " + png.error().to_string());
        co_return std::nullopt;
    }
    if (png->empty()) co_return std::nullopt;
    // Atomic: a reader never meets half a PNG, whatever happens mid-write.
    auto written = co_await write_cached_thumbnail(root, media.file_path, std::string(png->begin(), png->end()));
    if (!written) {
        log::warn(kLogTarget, "thumbnail cache write failed: " + written.error());
        co_return std::nullopt;
    }
    co_return cached;
}

}  // namespace tavik::commands::thumbnail
