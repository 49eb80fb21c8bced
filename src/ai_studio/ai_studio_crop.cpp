#include "ai_studio/ai_studio_crop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "ai_studio/brush_coverage.hpp"
#include "ai_studio/lanczos_resample.hpp"
#include "utils/atomic_write.hpp"
#include "utils/base64.hpp"
#include "utils/hex_color.hpp"
#include "utils/image_header.hpp"
#include "utils/png_decode.hpp"
#include "utils/png_write.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::ai_studio_crop {

namespace {

namespace fs = std::filesystem;
using ai_studio::brush_radius;

constexpr std::size_t kMaxStrokes = 1024;
constexpr std::size_t kMaxPoints = 100000;
constexpr double kMaxRenderScale = 16;
constexpr std::uint64_t kMaxScaledPixels = 16777216;
constexpr std::uint32_t kMaxScaledSide = 8192;
constexpr std::size_t kMaxTiles = 128;
constexpr std::size_t kMaxTileText = 33554432;  // 32 MiB of Base64
constexpr std::uint32_t kMaxTileSide = 32768;
constexpr std::uint64_t kMaxTilePixels = 16777216;
constexpr std::uint64_t kTileDecoderBytes = 67108864;  // 64 MiB

constexpr std::string_view kCropInvalid = "invalid normalized crop rectangle";

bool normalized(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

std::uint32_t scaled_side(double scale, std::uint32_t side) {
    return static_cast<std::uint32_t>(std::round(scale * double(side)));
}

RgbaImage cropped(const RgbaImage& image, const PixelCrop& crop) {
    RgbaImage out{crop.width, crop.height, {}};
    out.rgba.resize(std::size_t{crop.width} * crop.height * 4);
    const std::size_t row = std::size_t{crop.width} * 4;
    for (std::uint32_t y = 0; y < crop.height; ++y) {
        const std::size_t from = ((std::size_t{crop.top} + y) * image.width + crop.left) * 4;
        std::memcpy(&out.rgba[y * row], &image.rgba[from], row);
    }
    return out;
}

}  // namespace

TavikError invalid_document(std::string_view reason) {
    return TavikError::edit_rejected("Invalid Crop & Sketch document: " + std::string(reason));
}

Result<Rgb> parse_hex_color(std::string_view text) {
    if (text.size() != 7 || text.front() != '#') return std::unexpected(invalid_document("stroke color must be #RRGGBB"));
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto byte = utils::color::byte_pair(text[1 + i * 2], text[2 + i * 2]);
        if (!byte) return std::unexpected(invalid_document("stroke color must be #RRGGBB"));
        out[i] = *byte;
    }
    return out;
}

Result<PixelCrop> normalized_crop_pixels(const NormalizedRect& rect, std::uint32_t width, std::uint32_t height) {
    const bool finite = std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
                        std::isfinite(rect.height);
    if (!finite || rect.x < 0 || rect.y < 0 || !(rect.width > 0) || !(rect.height > 0) || rect.x + rect.width > 1 ||
        rect.y + rect.height > 1) {
        return std::unexpected(TavikError::edit_rejected(std::string(kCropInvalid)));
    }
    const double w = width;
    const double h = height;
    const auto left = static_cast<std::uint32_t>(std::floor(rect.x * w));
    const auto top = static_cast<std::uint32_t>(std::floor(rect.y * h));
    const auto right = static_cast<std::uint32_t>(std::ceil((rect.x + rect.width) * w));
    const auto bottom = static_cast<std::uint32_t>(std::ceil((rect.y + rect.height) * h));
    return PixelCrop{left, top, right - left, bottom - top};
}

Result<void> validate_document(const CropSketchDocument& document) {
    if (!std::isfinite(document.render_scale) || document.render_scale < 1 ||
        document.render_scale > kMaxRenderScale) {
        return std::unexpected(invalid_document("render scale must be between 1 and 16"));
    }
    if (auto crop = normalized_crop_pixels(document.crop_rect, 1, 1); !crop) {
        return std::unexpected(std::move(crop.error()));
    }
    if (document.strokes.size() > kMaxStrokes) return std::unexpected(invalid_document("stroke count exceeds 1024"));
    std::size_t points = 0;
    for (const CropSketchStroke& stroke : document.strokes) {
        if (!std::isfinite(stroke.size) || !(stroke.size > 0) || stroke.size > 1) {
            return std::unexpected(invalid_document("stroke size must be between 0 and 1"));
        }
        if (auto color = parse_hex_color(stroke.color); !color) return std::unexpected(std::move(color.error()));
        points += stroke.points.size();
        if (points > kMaxPoints) return std::unexpected(invalid_document("point count exceeds 100000"));
        for (const NormalizedPoint& p : stroke.points) {
            if (!normalized(p.x) || !normalized(p.y)) {
                return std::unexpected(invalid_document("stroke points must be normalized"));
            }
        }
    }
    return {};
}

void blend_over(std::uint8_t* bottom, const std::uint8_t* top_rgb, std::uint8_t top_alpha) {
    if (top_alpha == 0) return;
    const std::uint32_t at = top_alpha;
    const std::uint32_t k = (255 - at) * bottom[3];
    const std::uint32_t a = at + k / 255;
    for (int c = 0; c < 3; ++c) bottom[c] = static_cast<std::uint8_t>((top_rgb[c] * at + (k * bottom[c]) / 255) / a);
    bottom[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(a, 255));
}

void rasterize_segment(RgbaImage& layer, Rgb color, CropSketchTool tool, double x0, double y0, double x1, double y1,
                       double radius) {
    const ai_studio::PixelRange columns = ai_studio::padded_range(x0, x1, radius, layer.width);
    const ai_studio::PixelRange rows = ai_studio::padded_range(y0, y1, radius, layer.height);
    const ai_studio::BrushSegment brush(x0, y0, x1, y1, radius);
    for (std::uint32_t row = rows.begin; row < rows.end; ++row) {
        brush.scan_row(row, columns.begin, columns.end, [&](std::uint32_t column, std::uint8_t a) {
            std::uint8_t* pixel = &layer.rgba[(std::size_t{row} * layer.width + column) * 4];
            if (tool == CropSketchTool::Draw) {
                blend_over(pixel, color.data(), a);
            } else {
                pixel[3] = static_cast<std::uint8_t>((std::uint32_t{pixel[3]} * (255 - a)) / 255);
            }
        });
    }
}

Result<RgbaImage> rasterize_strokes(std::uint32_t width, std::uint32_t height,
                                    const std::vector<CropSketchStroke>& strokes) {
    RgbaImage layer{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
    for (const CropSketchStroke& stroke : strokes) {
        auto color = parse_hex_color(stroke.color);
        if (!color) return std::unexpected(std::move(color.error()));
        if (stroke.points.empty()) continue;
        const double radius = brush_radius(stroke.size, width, height);
        auto px = [&](const NormalizedPoint& p) { return std::pair{p.x * width, p.y * height}; };
        if (stroke.points.size() == 1) {
            const auto [x, y] = px(stroke.points.front());
            rasterize_segment(layer, *color, stroke.tool, x, y, x, y, radius);
            continue;
        }
        for (std::size_t i = 1; i < stroke.points.size(); ++i) {
            const auto [x0, y0] = px(stroke.points[i - 1]);
            const auto [x1, y1] = px(stroke.points[i]);
            rasterize_segment(layer, *color, stroke.tool, x0, y0, x1, y1, radius);
        }
    }
    return layer;
}

void composite_overlay(RgbaImage& base, const RgbaImage& layer) {
    const std::size_t pixels = std::min(base.rgba.size(), layer.rgba.size()) / 4;
    for (std::size_t i = 0; i < pixels; ++i) blend_over(&base.rgba[i * 4], &layer.rgba[i * 4], layer.rgba[i * 4 + 3]);
}

Result<void> composite_text_overlays(RgbaImage& base, const std::vector<CropSketchTextOverlay>& overlays) {
    if (overlays.size() > kMaxTiles) return std::unexpected(invalid_document("text tile count exceeds 128"));
    if (overlays.empty()) return {};
    std::size_t text_bytes = 0;
    for (const CropSketchTextOverlay& tile : overlays) {
        if (tile.png_base64.size() > std::numeric_limits<std::size_t>::max() - text_bytes) {
            return std::unexpected(invalid_document("text tile byte count overflowed"));
        }
        text_bytes += tile.png_base64.size();
    }
    if (text_bytes > kMaxTileText) return std::unexpected(invalid_document("text tile encoded bytes exceed 32 MiB"));
    for (const CropSketchTextOverlay& tile : overlays) {
        auto bytes = utils::base64_decode_strict(tile.png_base64);
        if (!bytes) return std::unexpected(invalid_document("text tile must contain valid base64"));
        static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        if (bytes->size() < 8 || std::memcmp(bytes->data(), kSignature, 8) != 0) {
            return std::unexpected(invalid_document("text tile must be PNG"));
        }
        const std::optional<utils::ImageHeaderSize> header = utils::png_header_size(*bytes);
        if (!header) return std::unexpected(invalid_document("text tile PNG dimensions are invalid"));
        const std::uint64_t pixels = std::uint64_t{header->width} * header->height;
        if (pixels >= (std::uint64_t{1} << 62)) return std::unexpected(invalid_document("text tile dimensions overflowed"));
        const std::uint64_t right = std::uint64_t{tile.x} + header->width;
        const std::uint64_t bottom = std::uint64_t{tile.y} + header->height;
        const bool fits = header->width >= 1 && header->width <= kMaxTileSide && header->height >= 1 &&
                          header->height <= kMaxTileSide && pixels <= kMaxTilePixels &&
                          right <= std::numeric_limits<std::uint32_t>::max() &&
                          bottom <= std::numeric_limits<std::uint32_t>::max() && right <= base.width &&
                          bottom <= base.height;
        if (!fits) return std::unexpected(invalid_document("text tile dimensions exceed source bounds or decode limits"));
        auto picture = utils::decode_png_rgba(*bytes, kTileDecoderBytes / 4);
        if (!picture || picture->width != header->width || picture->height != header->height) {
            return std::unexpected(invalid_document("text tile PNG is invalid or exceeds decode limits"));
        }
        for (std::uint32_t row = 0; row < picture->height; ++row) {
            for (std::uint32_t column = 0; column < picture->width; ++column) {
                const std::uint8_t* top = &picture->rgba[(std::size_t{row} * picture->width + column) * 4];
                std::uint8_t* under = &base.rgba[((std::size_t{tile.y} + row) * base.width + tile.x + column) * 4];
                blend_over(under, top, top[3]);
            }
        }
    }
    return {};
}

std::string sanitize_output_id(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    for (std::size_t i = 0; i < id.size();) {
        const auto byte = static_cast<unsigned char>(id[i]);
        const bool kept = byte == '-' || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9');
        out.push_back(kept ? static_cast<char>(byte) : '_');
        // One "_" per character: skip the continuation bytes of a UTF-8
        // sequence (the page's text is always UTF-8).
        ++i;
        if (byte >= 0xC0) {
            while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

Result<void> render_crop_sketch_file(const fs::path& source, const fs::path& output,
                                     const CropSketchDocument& document,
                                     const std::vector<CropSketchTextOverlay>& overlays) {
    if (auto valid = validate_document(document); !valid) return valid;
    auto bytes = utils::read_file_bytes(source, ai_studio::kMaxImageFileBytes);
    if (!bytes) return std::unexpected(bytes.error().to_tavik_error());
    auto decoded = ai_studio::decode_oriented_image(ai_studio::byte_span(*bytes), ai_studio::kStudioDecodeLimits);
    if (!decoded) return std::unexpected(TavikError::io(std::move(decoded.error())));
    RgbaImage raster = std::move(*decoded);
    if (document.render_scale > 1) {
        const std::uint32_t width = scaled_side(document.render_scale, raster.width);
        const std::uint32_t height = scaled_side(document.render_scale, raster.height);
        if (std::uint64_t{width} * height > kMaxScaledPixels || width > kMaxScaledSide || height > kMaxScaledSide) {
            return std::unexpected(invalid_document("feedback raster exceeds 16 megapixels or 8192 pixels per side"));
        }
        raster = ai_studio::resample_lanczos3(raster, width, height);
    }
    auto layer = rasterize_strokes(raster.width, raster.height, document.strokes);
    if (!layer) return std::unexpected(std::move(layer.error()));
    composite_overlay(raster, *layer);
    layer->rgba = {};
    if (auto text = composite_text_overlays(raster, overlays); !text) return text;
    auto crop = normalized_crop_pixels(document.crop_rect, raster.width, raster.height);
    if (!crop) return std::unexpected(std::move(crop.error()));
    const RgbaImage result = cropped(raster, *crop);
    auto png = utils::png::encode_rgba(result.rgba, result.width, result.height);
    if (!png) return std::unexpected(TavikError::io(png.error().message));
    utils::cleanup_stale_tmp_files(output);
    auto written = utils::replace_file(output, [&](const fs::path& tmp) { return ai_studio::write_file_bytes(tmp, *png, true); });
    if (!written) {
        return std::unexpected(TavikError::from_io(written.error(), "write " + output.string() + ": " +
                                                                       written.error().message()));
    }
    return {};
}

}  // namespace tavik::commands::ai_studio_crop

TAVIK_JSON_INSTANTIATE(tavik::commands::ai_studio_crop::NormalizedRect);
TAVIK_JSON_INSTANTIATE(tavik::commands::ai_studio_crop::NormalizedPoint);
TAVIK_JSON_INSTANTIATE(tavik::commands::ai_studio_crop::CropSketchStroke);
TAVIK_JSON_INSTANTIATE(tavik::commands::ai_studio_crop::CropSketchDocument);
TAVIK_JSON_INSTANTIATE(tavik::commands::ai_studio_crop::CropSketchTextOverlay);
