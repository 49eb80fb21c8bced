#include "commands/thumbnail_cache.hpp"

#include <system_error>

#include "commands/thumbnail.hpp"
#include "error.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_identity.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"

namespace tavik::commands::thumbnail {

namespace fs = std::filesystem;

namespace {

// These lines belong with the media actions that record thumbnails.
constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::media_actions";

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
    return root / ".tavik" / "cache" / "thumbnails" / (thumb_cache_key(media_path) + ".png");
}

runtime::Task<std::optional<fs::path>> ensure_thumbnail(fs::path root, types::MediaItem media,
                                                        runtime::AsyncSemaphore& callers,
                                                        SharedThumbnailSessions sessions) {
    const fs::path cached = thumbnail_cache_path(root, media.file_path);
    std::error_code ec;
    if (fs::is_regular_file(cached, ec)) co_return cached;
    if (media.media_info.width == 0) co_return std::nullopt;

    auto make_folder = [folder = cached.parent_path()]() -> std::error_code {
        std::error_code made;
        fs::create_directories(folder, made);
        return made;
    };
    if (const std::error_code made = co_await runtime::spawn_blocking(make_folder); made) {
        log::warn(kLogTarget, "thumbnail cache mkdir failed: " + os_error_text(made.value()));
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
    std::string bytes(png->begin(), png->end());
    auto written = co_await utils::write_bytes_atomic(cached, std::move(bytes));
    if (!written) {
        const auto* io = written.error().as<utils::AtomicWriteError::Io>();
        log::warn(kLogTarget, "thumbnail cache write failed: " +
                                  (io != nullptr ? os_error_text(io->source.value()) : written.error().to_string()));
        co_return std::nullopt;
    }
    co_return cached;
}

}  // namespace tavik::commands::thumbnail
