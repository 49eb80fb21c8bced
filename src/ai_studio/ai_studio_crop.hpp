#pragma once
// "Crop & Sketch": a still picture cropped and scribbled on in the page,
// rendered here into one PNG. The page sends a crop rectangle, freehand
// strokes that draw or erase (in fractions of the picture) and text it has
// already rendered into small PNG tiles; this renders them over the upright
// picture, enlarged first by the document's render scale:
//
//   picture (EXIF upright) → Lanczos enlargement when renderScale > 1
//     → stroke layer (draw/erase, transparent at first) composited over it
//     → text tiles composited over that → crop → PNG, written atomically
//
// Every limit is checked before a large allocation, every blend is integer
// arithmetic on bytes ("over", straight alpha), and nothing is written
// unless every step succeeded.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai_studio/studio_image.hpp"
#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::ai_studio_crop {

using ai_studio::RgbaImage;

struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
};

struct NormalizedPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const NormalizedPoint&, const NormalizedPoint&) = default;
};

enum class CropSketchTool { Draw, Erase };

struct CropSketchStroke {
    CropSketchTool tool = CropSketchTool::Draw;
    std::string color;
    double size = 0;  // diameter, as a fraction of the shorter side
    std::vector<NormalizedPoint> points;
    friend bool operator==(const CropSketchStroke&, const CropSketchStroke&) = default;
};

struct CropSketchDocument {
    NormalizedRect crop_rect;
    std::vector<CropSketchStroke> strokes;
    double render_scale = 1.0;
    friend bool operator==(const CropSketchDocument&, const CropSketchDocument&) = default;
};

// A PNG tile whose top-left pixel lands on (x, y) of the scaled raster.
struct CropSketchTextOverlay {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::string png_base64;
    friend bool operator==(const CropSketchTextOverlay&, const CropSketchTextOverlay&) = default;
};

using Rgb = std::array<std::uint8_t, 3>;

struct PixelCrop {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelCrop&, const PixelCrop&) = default;
};

// EditRejected "Invalid Crop & Sketch document: " + reason.
TavikError invalid_document(std::string_view reason);

// "#RRGGBB" (either case) as three bytes; else the document error
// "stroke color must be #RRGGBB".
Result<Rgb> parse_hex_color(std::string_view text);

// The rectangle in whole pixels of a width × height picture: left = ⌊x·W⌋,
// width = ⌈(x + width)·W⌉ − left (rows alike). EditRejected "invalid
// normalized crop rectangle" unless all four are finite, x, y ≥ 0, width,
// height > 0 and the rectangle ends inside the picture.
Result<PixelCrop> normalized_crop_pixels(const NormalizedRect& rect, std::uint32_t width, std::uint32_t height);

// The checks of a document before any file is read, in the order the page's
// messages expect; the first failure is answered.
Result<void> validate_document(const CropSketchDocument& document);

// Blends (top, alpha) over the RGBA pixel at `bottom` ("over", straight
// alpha, whole-number divisions).
void blend_over(std::uint8_t* bottom, const std::uint8_t* top_rgb, std::uint8_t top_alpha);

// One segment drawn (or erased) into the stroke layer; pixel coordinates.
void rasterize_segment(RgbaImage& layer, Rgb color, CropSketchTool tool, double x0, double y0, double x1, double y1,
                       double radius);

// A transparent width × height layer holding every stroke, in list order.
Result<RgbaImage> rasterize_strokes(std::uint32_t width, std::uint32_t height,
                                    const std::vector<CropSketchStroke>& strokes);

// Blends `layer` over `base` pixel by pixel, over the pixels both have.
void composite_overlay(RgbaImage& base, const RgbaImage& layer);

// Decodes every tile and blends it over `base`; the first failing check is
// answered (see the document errors) and `base` may then be partly blended.
Result<void> composite_text_overlays(RgbaImage& base, const std::vector<CropSketchTextOverlay>& overlays);

// Every character other than "-", ASCII letters and digits becomes one "_".
std::string sanitize_output_id(std::string_view id);

// Renders the sketch of `source` to `output` (a PNG written through a
// temporary sibling and a rename). Io with the reader's or writer's text
// when a file cannot be read, decoded or written.
Result<void> render_crop_sketch_file(const std::filesystem::path& source, const std::filesystem::path& output,
                                     const CropSketchDocument& document,
                                     const std::vector<CropSketchTextOverlay>& overlays);

}  // namespace tavik::commands::ai_studio_crop

template <>
struct tavik::json::Codec<tavik::commands::ai_studio_crop::NormalizedRect>
    : tavik::json::Record<tavik::commands::ai_studio_crop::NormalizedRect, "NormalizedRect"> {
    using T = tavik::commands::ai_studio_crop::NormalizedRect;
    static constexpr auto fields = std::tuple{field<"x">(&T::x), field<"y">(&T::y), field<"width">(&T::width),
                                              field<"height">(&T::height)};
};

template <>
struct tavik::json::Codec<tavik::commands::ai_studio_crop::NormalizedPoint>
    : tavik::json::Record<tavik::commands::ai_studio_crop::NormalizedPoint, "NormalizedPoint"> {
    using T = tavik::commands::ai_studio_crop::NormalizedPoint;
    static constexpr auto fields = std::tuple{field<"x">(&T::x), field<"y">(&T::y)};
};

template <>
struct tavik::json::Codec<tavik::commands::ai_studio_crop::CropSketchTool>
    : tavik::json::Enum<tavik::commands::ai_studio_crop::CropSketchTool, "CropSketchTool"> {
    using T = tavik::commands::ai_studio_crop::CropSketchTool;
    static constexpr auto variants = names<T>({{T::Draw, "draw"}, {T::Erase, "erase"}});
};

template <>
struct tavik::json::Codec<tavik::commands::ai_studio_crop::CropSketchStroke>
    : tavik::json::Record<tavik::commands::ai_studio_crop::CropSketchStroke, "CropSketchStroke"> {
    using T = tavik::commands::ai_studio_crop::CropSketchStroke;
    static constexpr auto fields = std::tuple{field<"tool">(&T::tool), field<"color">(&T::color),
                                              field<"size">(&T::size), field<"points">(&T::points)};
};

template <>
struct tavik::json::Codec<tavik::commands::ai_studio_crop::CropSketchDocument>
    : tavik::json::Record<tavik::commands::ai_studio_crop::CropSketchDocument, "CropSketchDocument"> {
    using T = tavik::commands::ai_studio_crop::CropSketchDocument;
    static constexpr auto fields = std::tuple{field<"cropRect">(&T::crop_rect), field<"strokes">(&T::strokes),
                                              field<"renderScale">(&T::render_scale).with_default()};
};

template <>
struct tavik::json::Codec<tavik::commands::ai_studio_crop::CropSketchTextOverlay>
    : tavik::json::Record<tavik::commands::ai_studio_crop::CropSketchTextOverlay, "CropSketchTextOverlay"> {
    using T = tavik::commands::ai_studio_crop::CropSketchTextOverlay;
    static constexpr auto fields =
        std::tuple{field<"x">(&T::x), field<"y">(&T::y), field<"pngBase64">(&T::png_base64)};
};

TAVIK_JSON_EXTERN(tavik::commands::ai_studio_crop::NormalizedRect);
TAVIK_JSON_EXTERN(tavik::commands::ai_studio_crop::NormalizedPoint);
TAVIK_JSON_EXTERN(tavik::commands::ai_studio_crop::CropSketchStroke);
TAVIK_JSON_EXTERN(tavik::commands::ai_studio_crop::CropSketchDocument);
TAVIK_JSON_EXTERN(tavik::commands::ai_studio_crop::CropSketchTextOverlay);
