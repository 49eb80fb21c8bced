#include "agent/tools/look_sheet.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "generation/v2v_mlt.hpp"
#include "mlt_engine/compiler/html_graphics.hpp"
#include "utils/png_decode.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::look_sheet {

namespace {

constexpr std::uint8_t kBackground[4] = {32, 32, 32, 255};
// A still is at most a 4K-class frame; anything past 64 MiB of RGBA is no
// picture the agent meant to show.
constexpr std::uint64_t kMaxPicturePixels = 16777216;

void fill_background(Picture& sheet) {
    for (std::size_t i = 0; i < sheet.rgba.size(); i += 4) std::memcpy(&sheet.rgba[i], kBackground, 4);
}

// Bilinear (triangle) scaling of `tile` to width × height, copied onto the
// sheet at (x, y), cut at the sheet's edges.
void draw_scaled(Picture& sheet, const Picture& tile, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                 std::uint32_t height) {
    if (tile.width == 0 || tile.height == 0 || tile.rgba.size() < std::size_t(tile.width) * tile.height * 4) return;
    const double sx = double(tile.width) / width;
    const double sy = double(tile.height) / height;
    for (std::uint32_t row = 0; row < height && y + row < sheet.height; ++row) {
        const double fy = std::clamp((row + 0.5) * sy - 0.5, 0.0, double(tile.height - 1));
        const auto y0 = static_cast<std::uint32_t>(fy);
        const std::uint32_t y1 = std::min(y0 + 1, tile.height - 1);
        const double wy = fy - y0;
        for (std::uint32_t col = 0; col < width && x + col < sheet.width; ++col) {
            const double fx = std::clamp((col + 0.5) * sx - 0.5, 0.0, double(tile.width - 1));
            const auto x0 = static_cast<std::uint32_t>(fx);
            const std::uint32_t x1 = std::min(x0 + 1, tile.width - 1);
            const double wx = fx - x0;
            const std::uint8_t* p00 = &tile.rgba[(std::size_t(y0) * tile.width + x0) * 4];
            const std::uint8_t* p01 = &tile.rgba[(std::size_t(y0) * tile.width + x1) * 4];
            const std::uint8_t* p10 = &tile.rgba[(std::size_t(y1) * tile.width + x0) * 4];
            const std::uint8_t* p11 = &tile.rgba[(std::size_t(y1) * tile.width + x1) * 4];
            std::uint8_t* out = &sheet.rgba[(std::size_t(y + row) * sheet.width + x + col) * 4];
            for (int c = 0; c < 4; ++c) {
                const double top = p00[c] * (1 - wx) + p01[c] * wx;
                const double bottom = p10[c] * (1 - wx) + p11[c] * wx;
                out[c] = static_cast<std::uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
            }
        }
    }
}

// White text of about 7 × `unit` pixels set by Pango, blended onto the sheet
// with its top left at (x, y) and cut at `max_width` and the sheet's edges.
void draw_caption(Picture& sheet, const std::string& label, std::uint32_t x, std::uint32_t y, std::uint32_t unit,
                  std::uint32_t max_width) {
    if (label.empty() || max_width == 0) return;
    const int width = static_cast<int>(std::min(max_width, sheet.width > x ? sheet.width - x : 0));
    const int height = static_cast<int>(7 * unit);
    if (width <= 0) return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    // The em is a little taller than the glyphs: the digits fill the band.
    pango_font_description_set_absolute_size(font, double(height) * 1.2 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    const std::string text = utils::lossy_utf8(label);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    PangoRectangle ink{};
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    // The digits' ink sits on the band's top, whatever the font's ascent.
    cairo_move_to(cr, 0, -double(ink.y) + std::max(0.0, (height - ink.height) / 2.0));
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < height && y + row < sheet.height; ++row) {
        for (int col = 0; col < width; ++col) {
            std::uint32_t argb = 0;
            std::memcpy(&argb, data + std::size_t(row) * stride + std::size_t(col) * 4, 4);
            const std::uint32_t alpha = argb >> 24;
            if (alpha == 0) continue;
            std::uint8_t* out = &sheet.rgba[(std::size_t(y + row) * sheet.width + x + col) * 4];
            // Premultiplied white over the opaque band.
            for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(alpha + out[c] * (255 - alpha) / 255);
            out[3] = 255;
        }
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

Result<Picture> read_picture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(TavikError::internal("look sheet: cannot open " + path));
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = utils::decode_png_rgba(bytes, kMaxPicturePixels);
    if (!decoded) return std::unexpected(TavikError::internal("look sheet: " + decoded.error()));
    return Picture{decoded->width, decoded->height, std::move(decoded->rgba)};
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> sheet_grid(std::size_t n, double aspect) {
    std::pair<std::uint32_t, std::uint32_t> best{1, 0};
    for (std::size_t c = 1; c <= n; ++c) {
        const double rows = std::ceil(double(n) / double(c));
        double w = std::floor(std::min({kSideLimit / double(c), aspect * kSideLimit / rows,
                                        std::sqrt(aspect * kTilePixelBudget / (double(c) * rows))}));
        if (!(w >= 0)) w = 0;
        const auto width = static_cast<std::uint32_t>(w);
        if (width >= best.second) best = {static_cast<std::uint32_t>(c), width};
    }
    return best;
}

Picture contact_sheet(const std::vector<Picture>& tiles, const std::vector<std::string>& labels) {
    if (tiles.empty()) return Picture{1, 1, std::vector<std::uint8_t>(4, 0)};
    const Picture& first = tiles.front();
    const double aspect = double(first.width) / double(first.height == 0 ? 1 : first.height);
    const auto [columns, tile_width] = sheet_grid(tiles.size(), aspect);
    const auto rows = static_cast<std::uint32_t>((tiles.size() + columns - 1) / columns);
    const auto tile_height = std::max<std::uint32_t>(
        static_cast<std::uint32_t>(std::round(double(tile_width) / (aspect > 0 ? aspect : 1.0))), 1);
    const std::uint32_t unit = std::clamp<std::uint32_t>(tile_width / 160, 2, 4);
    const std::uint32_t cell_width = tile_width + kGap;
    const std::uint32_t cell_height = tile_height + 9 * unit + kGap;
    Picture sheet;
    sheet.width = std::max<std::uint32_t>(columns * cell_width - kGap, 1);
    sheet.height = std::max<std::uint32_t>(rows * cell_height - kGap, 1);
    sheet.rgba.resize(std::size_t(sheet.width) * sheet.height * 4);
    fill_background(sheet);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const auto x = static_cast<std::uint32_t>(i % columns) * cell_width;
        const auto y = static_cast<std::uint32_t>(i / columns) * cell_height;
        draw_scaled(sheet, tiles[i], x, y, tile_width, tile_height);
        if (i < labels.size()) draw_caption(sheet, labels[i], x + unit, y + tile_height + unit, unit, tile_width - unit);
    }
    return sheet;
}

Result<std::string> write_contact_sheet(const std::vector<std::string>& paths, const std::vector<std::string>& labels) {
    std::vector<Picture> tiles;
    tiles.reserve(paths.size());
    for (const std::string& path : paths) {
        auto picture = read_picture(path);
        if (!picture) return std::unexpected(std::move(picture.error()));
        tiles.push_back(std::move(*picture));
    }
    auto stills = v2v_mlt::still_temp_dir();
    if (!stills) return std::unexpected(TavikError::io("look sheet: " + stills.error().to_string()));
    const std::filesystem::path output = *stills / ("look-" + utils::Uuid::v4().to_string() + ".png");
    const Picture sheet = contact_sheet(tiles, labels);
    auto written = mlt_engine::compiler::html_graphics::write_png(output, sheet.rgba, sheet.width, sheet.height);
    if (!written) {
        return std::unexpected(
            TavikError::io("look sheet: " + mlt_engine::compiler::html_graphics::cause_text(written.error())));
    }
    return utils::lossy_utf8(output.native());
}

}  // namespace tavik::commands::agent_tools::look_sheet
