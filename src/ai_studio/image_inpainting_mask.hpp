#pragma once
// The inpainting mask of the image editor: the page's brush strokes (in
// fractions of the picture) turned into a PNG of the picture's size, white
// everywhere, opaque where the picture stays and transparent where the user
// painted, answered as Base64 text.
//
// A stroke first gathers its coverage in a byte buffer, each pixel keeping
// the largest coverage any of its segments gave it, so a joint or a stroke
// that crosses itself is painted once; only then is the coverage applied to
// the mask's alpha and cleared. Work is kept to the 64 × 64 tiles a stroke
// can reach: a segment skips whole tiles beyond its reach with one distance
// test, and applying a stroke visits only the tiles it touched, so a stroke
// costs the same on a small mask as on an 8192-pixel one.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::image_inpainting_mask {

enum class ImageEditorMaskTool { Paint, Erase };

struct ImageEditorMaskPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ImageEditorMaskPoint&, const ImageEditorMaskPoint&) = default;
};

struct ImageEditorMaskStroke {
    ImageEditorMaskTool tool = ImageEditorMaskTool::Paint;
    double size = 0;  // brush diameter, as a fraction of the shorter side
    std::vector<ImageEditorMaskPoint> points;
    friend bool operator==(const ImageEditorMaskStroke&, const ImageEditorMaskStroke&) = default;
};

struct ImageEditorMask {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<ImageEditorMaskStroke> strokes;
    friend bool operator==(const ImageEditorMask&, const ImageEditorMask&) = default;
};

// The side of the square tiles the coverage is tracked in.
inline constexpr std::uint32_t kTileSide = 64;

// The tiles one stroke left coverage in, each named once.
class TouchedTiles {
public:
    TouchedTiles(std::uint32_t width, std::uint32_t height);
    void add(std::uint32_t column, std::uint32_t row);
    // Tile numbers, row × columns + column, in the order first touched.
    std::span<const std::uint32_t> tiles() const { return tiles_; }
    std::uint32_t columns() const { return columns_; }
    void clear();

private:
    std::uint32_t columns_;
    std::vector<bool> seen_;
    std::vector<std::uint32_t> tiles_;
};

// EditRejected "Invalid image editor mask: " + reason.
TavikError invalid_mask(std::string_view reason);

// Adds one segment's coverage (pixel coordinates and radius) to `coverage`
// (width × height bytes) and records the tiles it reached.
void rasterize_capsule(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> coverage,
                       TouchedTiles& touched, double x0, double y0, double x1, double y1, double radius);

// The checks, in order, before anything is allocated.
Result<void> validate_mask(const ImageEditorMask& mask);

// The mask's RGBA pixels (white, alpha as painted), after validation.
Result<std::vector<std::uint8_t>> rasterize_mask(const ImageEditorMask& mask);

// The mask as Base64 (RFC 4648, padded, no line breaks) of its PNG.
Result<std::string> rasterize_and_encode(const ImageEditorMask& mask);

// Standard Base64 of bytes, padded, without line breaks.
std::string base64_text(std::span<const std::uint8_t> bytes);

}  // namespace tavik::commands::image_inpainting_mask

template <>
struct tavik::json::Codec<tavik::commands::image_inpainting_mask::ImageEditorMaskTool>
    : tavik::json::Enum<tavik::commands::image_inpainting_mask::ImageEditorMaskTool, "ImageEditorMaskTool"> {
    using T = tavik::commands::image_inpainting_mask::ImageEditorMaskTool;
    static constexpr auto variants = names<T>({{T::Paint, "paint"}, {T::Erase, "erase"}});
};

template <>
struct tavik::json::Codec<tavik::commands::image_inpainting_mask::ImageEditorMaskPoint>
    : tavik::json::Record<tavik::commands::image_inpainting_mask::ImageEditorMaskPoint, "ImageEditorMaskPoint"> {
    using T = tavik::commands::image_inpainting_mask::ImageEditorMaskPoint;
    static constexpr auto fields = std::tuple{field<"x">(&T::x), field<"y">(&T::y)};
};

template <>
struct tavik::json::Codec<tavik::commands::image_inpainting_mask::ImageEditorMaskStroke>
    : tavik::json::Record<tavik::commands::image_inpainting_mask::ImageEditorMaskStroke, "ImageEditorMaskStroke"> {
    using T = tavik::commands::image_inpainting_mask::ImageEditorMaskStroke;
    static constexpr auto fields =
        std::tuple{field<"tool">(&T::tool), field<"size">(&T::size), field<"points">(&T::points)};
};

template <>
struct tavik::json::Codec<tavik::commands::image_inpainting_mask::ImageEditorMask>
    : tavik::json::Record<tavik::commands::image_inpainting_mask::ImageEditorMask, "ImageEditorMask"> {
    using T = tavik::commands::image_inpainting_mask::ImageEditorMask;
    static constexpr auto fields =
        std::tuple{field<"width">(&T::width), field<"height">(&T::height), field<"strokes">(&T::strokes)};
};

TAVIK_JSON_EXTERN(tavik::commands::image_inpainting_mask::ImageEditorMaskPoint);
TAVIK_JSON_EXTERN(tavik::commands::image_inpainting_mask::ImageEditorMaskStroke);
TAVIK_JSON_EXTERN(tavik::commands::image_inpainting_mask::ImageEditorMask);
