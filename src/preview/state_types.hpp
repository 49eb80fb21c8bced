#pragma once
// Where the page says a monitor's panel is and at which resolution it shows
// its picture, and the drawable size that follows from it.
//
//   json::from_value<PreviewBounds>(args.at("bounds"))   // object, or an array of the nine values
//   bounds.drawable_dimensions()                          // {2160, 1080}

#include <cstdint>
#include <optional>
#include <utility>

#include "utils/json/json.hpp"

namespace tavik::preview {

// Page (CSS) pixels, origin top left, y down.
struct PreviewBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale_factor = 1;  // device pixels per page pixel
    std::optional<double> content_width;   // the picture's own pixels
    std::optional<double> content_height;
    double resolution_scale = 1;  // 1, 0.5, 0.25, 0.125
    std::optional<std::uint64_t> layout_epoch;

    // Device pixels of the monitor's drawable: the panel's aspect at the
    // content's resolution along the limiting side, at most 8192 a side.
    std::pair<std::uint32_t, std::uint32_t> drawable_dimensions() const;

    friend bool operator==(const PreviewBounds&, const PreviewBounds&) = default;
};

// The largest drawable side the monitors allocate.
inline constexpr std::uint32_t kMaxDrawableSide = 8192;

}  // namespace tavik::preview

template <>
struct tavik::json::Codec<tavik::preview::PreviewBounds>
    : tavik::json::Record<tavik::preview::PreviewBounds, "PreviewBounds"> {
    using B = tavik::preview::PreviewBounds;
    static constexpr auto fields = std::tuple{
        field<"x">(&B::x),
        field<"y">(&B::y),
        field<"width">(&B::width),
        field<"height">(&B::height),
        field<"scaleFactor">(&B::scale_factor),
        field<"contentWidth">(&B::content_width),
        field<"contentHeight">(&B::content_height),
        field<"resolutionScale">(&B::resolution_scale),
        field<"layoutEpoch">(&B::layout_epoch),
    };
};

// Compiled once, in state_types.cpp.
TAVIK_JSON_EXTERN(tavik::preview::PreviewBounds);
