#pragma once
// libass as a reference renderer for caption override tags: one Dialogue
// line rendered at one instant into a frame the size of the script's play
// resolution (one frame pixel per script pixel), with the measurements the
// tag comparisons need.
//
//   LibassRenderer ass(384, 288);
//   const AssFrame f = ass.render("{\\an7\\pos(10,20)\\p1}m 0 0 l 20 0 20 20 0 20", 1000, 500);
//   f.fill_box();   // about {10, 20, 30, 40}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ass_library;
struct ass_renderer;

namespace tavik::test {

struct PixelBox {
    int x0 = 0;  // inclusive
    int y0 = 0;
    int x1 = 0;  // exclusive
    int y1 = 0;
};

// One glyph (fill) bitmap as libass hands it over.
struct AssGlyphImage {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    std::uint32_t rgba = 0;  // the last byte is transparency, 0 opaque
    std::vector<std::uint8_t> coverage;  // w * h, row by row
};

struct AssFrame {
    int width = 0;
    int height = 0;
    std::vector<AssGlyphImage> fills;
    std::vector<AssGlyphImage> shadows;  // drawn under the fills

    // Covered pixels (coverage at least `min_coverage`) of the fill images,
    // optionally only of one colour (RGB, transparency ignored).
    std::optional<PixelBox> fill_box(std::uint8_t min_coverage = 128,
                                     std::optional<std::uint32_t> rgb = std::nullopt) const;
    // Pixels of the frame that no fill covers (coverage below the bound).
    std::optional<PixelBox> uncovered_box(std::uint8_t min_coverage = 128) const;
    // Number of pixel columns with a covered pixel of that colour.
    int covered_columns(std::uint32_t rgb, std::uint8_t min_coverage = 128) const;
};

class LibassRenderer {
public:
    LibassRenderer(int play_res_x, int play_res_y);
    ~LibassRenderer();
    LibassRenderer(const LibassRenderer&) = delete;
    LibassRenderer& operator=(const LibassRenderer&) = delete;

    // The text as the only Dialogue line, from 0 for `duration_ms` (whole
    // centiseconds), in a style with no outline or shadow, top-left aligned,
    // white fill and blue karaoke colour.
    AssFrame render(std::string_view text, int duration_ms, int at_ms);

private:
    int play_res_x_;
    int play_res_y_;
    ass_library* library_ = nullptr;
    ass_renderer* renderer_ = nullptr;
};

}  // namespace tavik::test
