#include "media/frame_stills.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "media/find_media.hpp"
#include "thumbnails/thumbnail.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "state/app/app_state.hpp"
#include "utils/atomic_write.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "tavik_frame_";
constexpr std::string_view kSuffix = ".png";
constexpr double kLargestSide = 4294967295.0;

// Rounded half away from zero, within 1..=4294967295.
std::uint32_t side(double value) {
    const double rounded = std::round(value);
    if (!(rounded >= 1.0)) return 1;
    if (rounded >= kLargestSide) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::optional<std::pair<utils::Uuid, double>> frame_cache_request(const fs::path& path) {
    const std::string name = path.filename().string();
    if (utils::lossy_utf8(name) != name) return std::nullopt;
    std::string_view rest(name);
    if (rest.size() < kPrefix.size() + kSuffix.size() || !rest.starts_with(kPrefix) || !rest.ends_with(kSuffix)) {
        return std::nullopt;
    }
    rest.remove_prefix(kPrefix.size());
    rest.remove_suffix(kSuffix.size());
    const auto split = rest.rfind('_');
    if (split == std::string_view::npos) return std::nullopt;
    const std::optional<utils::Uuid> id = utils::Uuid::parse(rest.substr(0, split));
    const std::string_view digits = rest.substr(split + 1);
    if (!id || digits.empty()) return std::nullopt;
    std::uint64_t millis = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), millis);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return std::pair{*id, static_cast<double>(millis) / 1000.0};
}

std::uint64_t frame_milliseconds(double seconds) {
    const double scaled = seconds * 1000.0;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    // 1.001 × 1000 is 1000.9999999999999: cutting it would name the still
    // of a request read back from "…_1001.png" "…_1000.png", and that file
    // would be made again at every request. A few units in the last place
    // below a whole number count as that number.
    const double nearest = std::round(scaled);
    const double slack = 8.0 * std::numeric_limits<double>::epsilon() * std::max(1.0, scaled);
    const double whole = nearest > scaled && nearest - scaled <= slack ? nearest : std::trunc(scaled);
    return static_cast<std::uint64_t>(whole);
}

std::string frame_file_name(const utils::Uuid& media_id, double seconds) {
    return fmt::format("{}{}_{}{}", kPrefix, media_id.to_simple_string(), frame_milliseconds(seconds), kSuffix);
}

std::optional<FrameSize> frame_display_size(const types::MediaInfo& info) {
    const double par =
        std::isfinite(info.pixel_aspect_ratio) && info.pixel_aspect_ratio > 0 ? info.pixel_aspect_ratio : 1.0;
    const double display_width = par * static_cast<double>(info.width);
    if (!std::isfinite(display_width) || !(display_width > 0)) return std::nullopt;
    const double height = static_cast<double>(info.height);
    const double scale = std::min({kLargestSide / display_width, kLargestSide / height, 1.0});
    return FrameSize{side(display_width * scale), side(height * scale)};
}

runtime::Task<Result<fs::path>> extract_frame_into(std::shared_ptr<state::app::AppState> state, utils::Uuid media_id,
                                                   double time_secs, fs::path folder,
                                                   thumbnail::SharedThumbnailSessions sessions) {
    std::optional<types::MediaItem> media = co_await find_media(*state, media_id);
    if (!media) co_return std::unexpected(TavikError(error_kind::MediaNotFound{media_id.to_string(), {}}));
    const types::MediaInfo& info = media->media_info;
    if (info.width == 0 || info.height == 0) {
        co_return std::unexpected(TavikError::edit_rejected("media has no video stream"));
    }
    const std::optional<FrameSize> size = frame_display_size(info);
    if (!size) co_return std::unexpected(TavikError::edit_rejected("media has invalid display geometry"));

    const auto callers = thumbnail::window_thumbnail_callers(state);
    auto png = co_await thumbnail::extract_thumbnail_png_accurate(std::move(*media), time_secs, *callers,
                                                                  std::move(sessions), size->width, size->height);
    if (!png) co_return std::unexpected(std::move(png.error()));
    if (png->empty()) co_return std::unexpected(TavikError::edit_rejected("failed to extract frame"));

    auto make_folder = [&folder]() -> std::error_code {
        std::error_code ec;
        fs::create_directories(folder, ec);
        return ec;
    };
    if (const std::error_code ec = co_await runtime::spawn_blocking(make_folder)) {
        co_return std::unexpected(TavikError::internal("failed to create frames dir: " + ec.message()));
    }
    fs::path destination = folder / frame_file_name(media_id, time_secs);
    // Written whole or not at all: the page and the cache reader may read
    // this name at any moment, and a half-written PNG would be served.
    std::string bytes(png->begin(), png->end());
    auto written = co_await utils::write_bytes_atomic(destination, std::move(bytes));
    if (!written) co_return std::unexpected(TavikError::internal("failed to write frame: " + written.error().to_string()));
    co_return destination;
}

}  // namespace tavik::commands::media
