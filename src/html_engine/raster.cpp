#include "html_engine/raster.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tavik::html_engine_host {

namespace {

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_f64(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view view(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec != std::errc() || end != view.data() + view.size() || view.empty()) return std::nullopt;
    return value;
}

std::uint32_t round_half_away(double value) {
    return static_cast<std::uint32_t>(std::clamp(std::round(value), 0.0, 4294967295.0));
}

}  // namespace

std::optional<PixelSize> parse_pixel_size(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view view(text);
    const auto x = view.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = parse_u32(view.substr(0, x));
    const auto h = parse_u32(view.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return PixelSize{*w, *h};
}

RasterSettings RasterSettings::from(const char* raster_scale, const char* min_size) {
    // A scale the engine cannot render at (zero, negative, not finite) is
    // no override.
    std::optional<double> scale = parse_f64(raster_scale);
    if (scale && !(std::isfinite(*scale) && *scale > 0)) scale.reset();
    return RasterSettings{scale, parse_pixel_size(min_size)};
}

const RasterSettings& RasterSettings::process() {
    static const RasterSettings settings =
        from(std::getenv("TAVIK_HTML_RASTER_SCALE"), std::getenv("TAVIK_HTML_MIN_RASTER_SIZE"));
    return settings;
}

std::optional<PixelSize> monitor_limit(std::optional<PixelSize> monitor_pixels) {
    if (!monitor_pixels || monitor_pixels->first == 0 || monitor_pixels->second == 0) return std::nullopt;
    return monitor_pixels;
}

PixelSize fit_into(std::uint32_t width, std::uint32_t height, PixelSize limit) {
    const double x = std::min(static_cast<double>(limit.first) / std::max<std::uint32_t>(width, 1),
                              static_cast<double>(limit.second) / std::max<std::uint32_t>(height, 1));
    return {round_half_away(x * width), round_half_away(x * height)};
}

void RasterTarget::show(std::uint32_t width, std::uint32_t height, std::optional<PixelSize> limit) {
    const PixelSize size = limit ? fit_into(width, height, *limit) : PixelSize{width, height};
    std::lock_guard lock(mutex_);
    target_ = size;
}

std::optional<PixelSize> RasterTarget::target() const {
    std::lock_guard lock(mutex_);
    return target_;
}

double RasterTarget::scale(std::uint32_t page_width, std::uint32_t page_height) const {
    std::optional<PixelSize> target = this->target();
    if (!target) return 1.0;
    if (settings_.raster_scale) return *settings_.raster_scale;
    if (settings_.min_size) {
        target = PixelSize{std::max(target->first, settings_.min_size->first),
                           std::max(target->second, settings_.min_size->second)};
    }
    const double r = std::max(static_cast<double>(target->first) / std::max<std::uint32_t>(page_width, 1),
                              static_cast<double>(target->second) / std::max<std::uint32_t>(page_height, 1));
    const double e = std::clamp(std::ceil(8 * r), 2.0, 8.0);
    return e / 8;
}

}  // namespace tavik::html_engine_host
