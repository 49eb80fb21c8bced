#include "ai_studio/image_inpainting_mask.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include <openssl/evp.h>

#include "ai_studio/brush_coverage.hpp"
#include "utils/png_write.hpp"

namespace tavik::commands::image_inpainting_mask {

namespace {

constexpr std::uint32_t kMaxSide = 8192;
constexpr std::uint64_t kMaxPixels = 33554432;
constexpr std::size_t kMaxStrokes = 1024;
constexpr std::size_t kMaxPoints = 100000;

std::uint32_t tile_count(std::uint32_t side) { return (side + kTileSide - 1) / kTileSide; }

// A buffer of `bytes` bytes filled with `fill`, or Internal naming the
// buffer: a mask of the largest size needs 160 MiB, which a busy machine
// may refuse, and that must be an answer, not an abort.
Result<std::vector<std::uint8_t>> reserve(std::string_view name, std::size_t bytes, std::uint8_t fill) {
    try {
        return std::vector<std::uint8_t>(bytes, fill);
    } catch (const std::bad_alloc& e) {
        return std::unexpected(TavikError::internal("mask " + std::string(name) + " allocation failed (" +
                                                    std::to_string(bytes) + " bytes): " + e.what()));
    }
}

}  // namespace

TouchedTiles::TouchedTiles(std::uint32_t width, std::uint32_t height)
    : columns_(tile_count(width)), seen_(std::size_t{columns_} * tile_count(height), false) {}

void TouchedTiles::add(std::uint32_t column, std::uint32_t row) {
    const std::uint32_t index = row * columns_ + column;
    if (seen_[index]) return;
    seen_[index] = true;
    tiles_.push_back(index);
}

void TouchedTiles::clear() {
    for (const std::uint32_t index : tiles_) seen_[index] = false;
    tiles_.clear();
}

TavikError invalid_mask(std::string_view reason) {
    return TavikError::edit_rejected("Invalid image editor mask: " + std::string(reason));
}

void rasterize_capsule(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> coverage,
                       TouchedTiles& touched, double x0, double y0, double x1, double y1, double radius) {
    const ai_studio::PixelRange columns = ai_studio::padded_range(x0, x1, radius, width);
    const ai_studio::PixelRange rows = ai_studio::padded_range(y0, y1, radius, height);
    if (columns.begin == columns.end || rows.begin == rows.end) return;
    const double reach = radius + 0.5;
    const ai_studio::BrushSegment brush(x0, y0, x1, y1, radius);
    for (std::uint32_t tile_row = rows.begin / kTileSide; tile_row <= (rows.end - 1) / kTileSide; ++tile_row) {
        const std::uint32_t top = tile_row * kTileSide;
        const std::uint32_t bottom = std::min(top + kTileSide, height);
        for (std::uint32_t tile_column = columns.begin / kTileSide; tile_column <= (columns.end - 1) / kTileSide;
             ++tile_column) {
            const std::uint32_t left = tile_column * kTileSide;
            const std::uint32_t right = std::min(left + kTileSide, width);
            const double centre_x = (left + right) * 0.5;
            const double centre_y = (top + bottom) * 0.5;
            const double half_diagonal = std::hypot(double(right - left), double(bottom - top)) * 0.5;
            if (ai_studio::distance_to_segment(centre_x, centre_y, x0, y0, x1, y1) > reach + half_diagonal) continue;
            bool any = false;
            const std::uint32_t row_end = std::min(bottom, rows.end);
            const std::uint32_t column_end = std::min(right, columns.end);
            for (std::uint32_t row = std::max(top, rows.begin); row < row_end; ++row) {
                std::uint8_t* line = &coverage[std::size_t{row} * width];
                brush.scan_row(row, std::max(left, columns.begin), column_end, [&](std::uint32_t column, std::uint8_t a) {
                    any = true;
                    line[column] = std::max(line[column], a);
                });
            }
            if (any) touched.add(tile_column, tile_row);
        }
    }
}

Result<void> validate_mask(const ImageEditorMask& mask) {
    if (mask.width == 0 || mask.height == 0) return std::unexpected(invalid_mask("dimensions must be positive"));
    if (mask.width > kMaxSide || mask.height > kMaxSide) {
        return std::unexpected(invalid_mask("either dimension exceeds the 8192-pixel limit"));
    }
    if (std::uint64_t{mask.width} * mask.height > kMaxPixels) {
        return std::unexpected(invalid_mask("dimensions exceed the 32-megapixel limit"));
    }
    if (mask.strokes.size() > kMaxStrokes) {
        return std::unexpected(invalid_mask("stroke count exceeds the 1024-stroke limit"));
    }
    std::size_t points = 0;
    for (const ImageEditorMaskStroke& stroke : mask.strokes) {
        if (!std::isfinite(stroke.size) || stroke.size < 0 || stroke.size > 1) {
            return std::unexpected(invalid_mask("brush size must be a finite normalized value from 0 through 1"));
        }
        points += stroke.points.size();
        if (points > kMaxPoints) return std::unexpected(invalid_mask("point count exceeds the 100000-point limit"));
        for (const ImageEditorMaskPoint& p : stroke.points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
                return std::unexpected(invalid_mask("stroke coordinates must be finite"));
            }
        }
    }
    return {};
}

Result<std::vector<std::uint8_t>> rasterize_mask(const ImageEditorMask& mask) {
    if (auto valid = validate_mask(mask); !valid) return std::unexpected(std::move(valid.error()));
    const std::uint32_t width = mask.width;
    const std::uint32_t height = mask.height;
    const std::size_t pixels = std::size_t{width} * height;
    auto rgba = reserve("RGBA", pixels * 4, 255);
    if (!rgba) return rgba;
    auto coverage = reserve("coverage", pixels, 0);
    if (!coverage) return std::unexpected(std::move(coverage.error()));
    TouchedTiles touched(width, height);
    for (const ImageEditorMaskStroke& stroke : mask.strokes) {
        if (stroke.points.empty()) continue;
        const double radius = ai_studio::brush_radius(stroke.size, width, height);
        auto px = [&](const ImageEditorMaskPoint& p) {
            return std::pair{std::clamp(p.x, 0.0, 1.0) * width, std::clamp(p.y, 0.0, 1.0) * height};
        };
        touched.clear();
        if (stroke.points.size() == 1) {
            const auto [x, y] = px(stroke.points.front());
            rasterize_capsule(width, height, *coverage, touched, x, y, x, y, radius);
        }
        for (std::size_t i = 1; i < stroke.points.size(); ++i) {
            const auto [x0, y0] = px(stroke.points[i - 1]);
            const auto [x1, y1] = px(stroke.points[i]);
            rasterize_capsule(width, height, *coverage, touched, x0, y0, x1, y1, radius);
        }
        const bool erase = stroke.tool == ImageEditorMaskTool::Erase;
        for (const std::uint32_t tile : touched.tiles()) {
            const std::uint32_t left = (tile % touched.columns()) * kTileSide;
            const std::uint32_t top = (tile / touched.columns()) * kTileSide;
            const std::uint32_t right = std::min(left + kTileSide, width);
            const std::uint32_t bottom = std::min(top + kTileSide, height);
            for (std::uint32_t row = top; row < bottom; ++row) {
                for (std::uint32_t column = left; column < right; ++column) {
                    const std::size_t at = std::size_t{row} * width + column;
                    const std::uint32_t c = (*coverage)[at];
                    if (c == 0) continue;
                    std::uint8_t& alpha = (*rgba)[at * 4 + 3];
                    const std::uint32_t kept = (alpha * (255 - c)) / 255;
                    alpha = static_cast<std::uint8_t>(erase ? std::min<std::uint32_t>(c + kept, 255) : kept);
                    (*coverage)[at] = 0;
                }
            }
        }
    }
    return rgba;
}

std::string base64_text(std::span<const std::uint8_t> bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length: feed it in pieces of whole
    // three-byte groups.
    constexpr std::size_t kPiece = std::size_t{3} << 24;
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - at);
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                            bytes.data() + at, static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

Result<std::string> rasterize_and_encode(const ImageEditorMask& mask) {
    auto rgba = rasterize_mask(mask);
    if (!rgba) return std::unexpected(std::move(rgba.error()));
    // A mask is mostly one colour: fast deflate already packs it small.
    auto png = utils::png::encode_rgba(*rgba, mask.width, mask.height, utils::png::Encoding{3, -1});
    if (!png) return std::unexpected(TavikError::internal("mask PNG encoding failed: " + png.error().message));
    return base64_text(*png);
}

}  // namespace tavik::commands::image_inpainting_mask

TAVIK_JSON_INSTANTIATE(tavik::commands::image_inpainting_mask::ImageEditorMaskPoint);
TAVIK_JSON_INSTANTIATE(tavik::commands::image_inpainting_mask::ImageEditorMaskStroke);
TAVIK_JSON_INSTANTIATE(tavik::commands::image_inpainting_mask::ImageEditorMask);
