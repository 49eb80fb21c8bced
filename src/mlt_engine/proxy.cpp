#include "mlt_engine/proxy.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>

#include "state/app/app_state.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::mlt_engine::proxy {

namespace fs = std::filesystem;

runtime::Task<Result<fs::path>> proxy_cache_dir(state::app::AppState& state, platform::AppHandle* /*app*/) {
    {
        auto watcher = co_await state.project.workspace_watcher.read();
        if (*watcher) co_return (*watcher)->root() / ".tavik" / "cache" / CACHE_FOLDER;
    }
    auto cache = utils::cache_dir();
    if (!cache) {
        co_return std::unexpected(
            TavikError::internal("cannot resolve the application proxy cache: " + cache.error().to_string()));
    }
    co_return *cache / CACHE_FOLDER;
}

std::optional<std::string> find_cached_proxy(const fs::path& /*cache_dir*/, const types::MediaItem& /*item*/,
                                             types::ProxyProfile /*profile*/) {
    return std::nullopt;
}

bool is_synced_proxy(const fs::path& path) {
    const std::string_view chain[] = {".tavik", "cache", "sync"};
    std::size_t matched = 0;
    for (const auto& component : path) {
        const std::string name = component.string();
        if (name == chain[matched]) {
            if (++matched == std::size(chain)) return true;
        } else {
            matched = name == chain[0] ? 1 : 0;
        }
    }
    return false;
}

std::optional<std::string> current_proxy_path(const types::MediaItem& media) {
    if (!media.proxy_path) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(*media.proxy_path, error)) return std::nullopt;
    if (is_synced_proxy(*media.proxy_path)) {
        // A synced proxy stands in only on a machine that lacks the source.
        const fs::file_status source = fs::status(media.file_path, error);
        if (!error && source.type() != fs::file_type::not_found) return std::nullopt;
        return media.proxy_path;
    }
    // A local proxy would have to be matched against the fingerprint of the
    // source it was made from, which is not computed yet (see
    // find_cached_proxy): none is taken rather than a proxy of another file.
    return std::nullopt;
}

std::optional<std::string> preview_proxy_path(const types::MediaItem& media, bool use_proxies) {
    auto path = current_proxy_path(media);
    if (path && !use_proxies && !is_synced_proxy(*path)) return std::nullopt;
    return path;
}

bool has_picture(const types::MediaItem& media, bool use_proxies) {
    return !media.is_offline || preview_proxy_path(media, use_proxies).has_value();
}

std::optional<fs::path> tile_proxy_path(const fs::path& proxy_path) {
    const fs::path file_name = proxy_path.filename();
    if (!proxy_path.has_parent_path() || !file_name.has_stem() || !file_name.has_extension()) return std::nullopt;
    const std::string stem = file_name.stem().string();
    const std::string extension = file_name.extension().string();  // with its dot
    if (stem.empty() || stem == "." || stem == ".." || extension.size() < 2) return std::nullopt;
    return proxy_path.parent_path() / (stem + "." + std::string(TILE_LAYOUT_TAG) + extension);
}

namespace {

using utils::media_geometry::Dimensions;

// Raised to at least 2 and made even: encoders of chroma-subsampled video
// refuse odd sizes.
std::uint32_t even_side(double value) {
    const double capped = std::min(std::max(value, 1.0), 4294967295.0);
    const auto side = std::max<std::uint32_t>(static_cast<std::uint32_t>(capped), 2);
    return side & ~std::uint32_t{1};
}

// The square-pixel width of the stored frame; none when it is unknown.
std::optional<double> square_pixel_width(const types::MediaInfo& info) {
    if (info.width == 0 || info.height == 0) return std::nullopt;
    const double aspect =
        std::isfinite(info.pixel_aspect_ratio) && info.pixel_aspect_ratio > 0 ? info.pixel_aspect_ratio : 1.0;
    const double width = aspect * static_cast<double>(info.width);
    if (!std::isfinite(width) || width <= 0) return std::nullopt;
    return width;
}

double size_divisor(types::ProxyProfile profile) {
    switch (profile) {
        case types::ProxyProfile::Performance: return 8;
        case types::ProxyProfile::Balanced: return 4;
        case types::ProxyProfile::Quality: return 2;
    }
    return 8;
}

}  // namespace

Dimensions proxy_dimensions(const types::MediaItem& media, types::ProxyProfile profile) {
    const auto width = square_pixel_width(media.media_info);
    if (!width) return {0, 0};
    const double divisor = size_divisor(profile);
    return {even_side(std::floor(*width / divisor)),
            even_side(std::floor(static_cast<double>(media.media_info.height) / divisor))};
}

std::optional<Dimensions> tile_proxy_dimensions(const types::MediaItem& media) {
    const auto width = square_pixel_width(media.media_info);
    if (!width) return std::nullopt;
    const double height = media.media_info.height;
    const double scale = std::min({640.0 / *width, 360.0 / height, 1.0});
    const Dimensions tile{even_side(std::round(*width * scale)), even_side(std::round(height * scale))};
    const Dimensions half{even_side(std::floor(*width / 2)), even_side(std::floor(height / 2))};
    if (tile.width < half.width || tile.height < half.height) return tile;
    return std::nullopt;
}

}  // namespace tavik::mlt_engine::proxy
