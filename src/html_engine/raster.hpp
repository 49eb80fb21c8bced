#pragma once
// The pixel size the program picture is shown at, turned into the raster
// scale of each page: eighths between 1/4 and 1, so graphics over the
// program monitor are never rendered larger than the monitor shows them.
// Before the first `show` every page renders at scale 1.
//
//   target.show(1920, 1080, monitor_limit(state.program_panel_pixel_dimensions()));
//   set_scale(page, target.scale(1920, 1080));

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tavik::html_engine_host {

using PixelSize = std::pair<std::uint32_t, std::uint32_t>;

// The environment's overrides, read once per process.
struct RasterSettings {
    std::optional<double> raster_scale;  // TAVIK_HTML_RASTER_SCALE
    std::optional<PixelSize> min_size;   // TAVIK_HTML_MIN_RASTER_SIZE, "WxH"

    static RasterSettings from(const char* raster_scale, const char* min_size);
    static const RasterSettings& process();
};

// "W" "x" "H", unsigned 32-bit decimals with an optional leading "+".
std::optional<PixelSize> parse_pixel_size(const char* text);

// The monitor's pixel size as a limit: only when both sides are non-zero.
std::optional<PixelSize> monitor_limit(std::optional<PixelSize> monitor_pixels);

// `width` × `height` fitted into `limit`, keeping the aspect and touching
// the limit (larger or smaller than the frame).
PixelSize fit_into(std::uint32_t width, std::uint32_t height, PixelSize limit);

class RasterTarget {
public:
    explicit RasterTarget(RasterSettings settings = RasterSettings::process()) : settings_(settings) {}

    void show(std::uint32_t width, std::uint32_t height, std::optional<PixelSize> limit);
    double scale(std::uint32_t page_width, std::uint32_t page_height) const;
    std::optional<PixelSize> target() const;

private:
    RasterSettings settings_;
    mutable std::mutex mutex_;
    std::optional<PixelSize> target_;  // guarded by mutex_
};

}  // namespace tavik::html_engine_host
