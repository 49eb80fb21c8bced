#include "agent/tools/look_sheet.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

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

// The label font: 5 x 7 glyphs for the characters of time labels
// (00:01:01:15, 12.50s); every other character is an empty cell of the same
// width. A row's mask has the leftmost column in its highest bit.
struct Glyph {
    char character;
    std::uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'.', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100}},
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {':', {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000}},
    {'s', {0b00000, 0b00000, 0b01110, 0b10000, 0b01110, 0b00001, 0b11110}},
};
constexpr std::uint32_t kGlyphCell = 6;
constexpr std::uint32_t kGlyphHeight = 7;
constexpr std::uint8_t kLabelColour[4] = {255, 255, 255, 255};

const Glyph* glyph_of(char c) {
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.character == c) return &glyph;
    }
    return nullptr;
}

// The label drawn once at 1x (one cell per character: a UTF-8 sequence is
// one empty cell), then scaled by `unit` with nearest sampling onto the
// sheet with its top left at (x, y), cut at the sheet's edges. Only the text
// picture's pixels are replaced; it is opaque.
void draw_caption(Picture& sheet, const std::string& label, std::uint32_t x, std::uint32_t y, std::uint32_t unit) {
    if (label.empty() || unit == 0) return;
    std::vector<const Glyph*> cells;
    for (const char c : label) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // inside a multi-byte character
        cells.push_back(glyph_of(c));
    }
    const std::uint32_t text_width = kGlyphCell * static_cast<std::uint32_t>(cells.size());
    std::vector<std::uint8_t> mask(std::size_t(text_width) * kGlyphHeight, 0);
    for (std::size_t j = 0; j < cells.size(); ++j) {
        if (cells[j] == nullptr) continue;
        for (std::uint32_t row = 0; row < kGlyphHeight; ++row) {
            for (std::uint32_t col = 0; col < 5; ++col) {
                if (cells[j]->rows[row] & (0b10000 >> col)) {
                    mask[std::size_t(row) * text_width + j * kGlyphCell + col] = 1;
                }
            }
        }
    }
    const std::uint64_t scaled_width = std::uint64_t(text_width) * unit;
    const std::uint32_t scaled_height = kGlyphHeight * unit;
    for (std::uint32_t row = 0; row < scaled_height && std::uint64_t(y) + row < sheet.height; ++row) {
        const std::uint8_t* mask_row = &mask[std::size_t(row / unit) * text_width];
        for (std::uint64_t col = 0; col < scaled_width && x + col < sheet.width; ++col) {
            std::uint8_t* out = &sheet.rgba[(std::size_t(y + row) * sheet.width + x + col) * 4];
            std::memcpy(out, mask_row[col / unit] ? kLabelColour : kBackground, 4);
        }
    }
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
        if (i < labels.size()) draw_caption(sheet, labels[i], x + unit, y + tile_height + unit, unit);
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
