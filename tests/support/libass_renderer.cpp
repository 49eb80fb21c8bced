#include "support/libass_renderer.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <stdexcept>

extern "C" {
#include <ass/ass.h>
}

namespace tavik::test {

namespace {

void quiet(int, const char*, va_list, void*) {}

std::string centiseconds_text(int ms) {
    const int cs = ms / 10;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d.%02d", cs / 360000, cs / 6000 % 60, cs / 100 % 60,
                  cs % 100);
    return buffer;
}

void grow(std::optional<PixelBox>& box, int px, int py) {
    if (!box) {
        box = PixelBox{px, py, px + 1, py + 1};
        return;
    }
    box->x0 = std::min(box->x0, px);
    box->y0 = std::min(box->y0, py);
    box->x1 = std::max(box->x1, px + 1);
    box->y1 = std::max(box->y1, py + 1);
}

}  // namespace

LibassRenderer::LibassRenderer(int play_res_x, int play_res_y)
    : play_res_x_(play_res_x), play_res_y_(play_res_y) {
    library_ = ass_library_init();
    if (library_ == nullptr) throw std::runtime_error("ass_library_init failed");
    ass_set_message_cb(library_, quiet, nullptr);
    renderer_ = ass_renderer_init(library_);
    if (renderer_ == nullptr) throw std::runtime_error("ass_renderer_init failed");
    ass_set_frame_size(renderer_, play_res_x, play_res_y);
    ass_set_storage_size(renderer_, play_res_x, play_res_y);
    // Even a drawing is laid out with a font: any installed one will do.
    ass_set_fonts(renderer_, nullptr, "DejaVu Sans", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
}

LibassRenderer::~LibassRenderer() {
    if (renderer_ != nullptr) ass_renderer_done(renderer_);
    if (library_ != nullptr) ass_library_done(library_);
}

AssFrame LibassRenderer::render(std::string_view text, int duration_ms, int at_ms) {
    std::string script =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(play_res_x_) +
        "\nPlayResY: " + std::to_string(play_res_y_) +
        "\nWrapStyle: 2\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
        "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
        "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,sans-serif,20,&H00FFFFFF,&H00FF0000,&H00000000,&H00000000,0,0,0,0,100,100,0,0,"
        "1,0,0,7,0,0,0,1\n\n[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0," + centiseconds_text(0) + "," + centiseconds_text(duration_ms) +
        ",Default,,0,0,0,,";
    script.append(text);
    script += '\n';
    std::unique_ptr<ASS_Track, decltype(&ass_free_track)> track(
        ass_read_memory(library_, script.data(), script.size(), nullptr), &ass_free_track);
    if (!track) throw std::runtime_error("libass could not read the script");

    AssFrame frame{play_res_x_, play_res_y_, {}};
    int changed = 0;
    for (ASS_Image* image = ass_render_frame(renderer_, track.get(), at_ms, &changed); image != nullptr;
         image = image->next) {
        const bool fill = image->type == ASS_Image::IMAGE_TYPE_CHARACTER;
        if (!fill && image->type != ASS_Image::IMAGE_TYPE_SHADOW) continue;
        AssGlyphImage glyph{image->dst_x, image->dst_y, image->w, image->h, image->color, {}};
        glyph.coverage.resize(static_cast<std::size_t>(image->w) * static_cast<std::size_t>(image->h));
        for (int row = 0; row < image->h; ++row) {
            std::copy_n(image->bitmap + static_cast<std::ptrdiff_t>(row) * image->stride, image->w,
                        glyph.coverage.begin() + static_cast<std::ptrdiff_t>(row) * image->w);
        }
        (fill ? frame.fills : frame.shadows).push_back(std::move(glyph));
    }
    return frame;
}

std::optional<PixelBox> AssFrame::fill_box(std::uint8_t min_coverage,
                                           std::optional<std::uint32_t> rgb) const {
    std::optional<PixelBox> box;
    for (const AssGlyphImage& g : fills) {
        if (rgb && (g.rgba >> 8) != *rgb) continue;
        for (int y = 0; y < g.h; ++y) {
            for (int x = 0; x < g.w; ++x) {
                if (g.coverage[static_cast<std::size_t>(y * g.w + x)] < min_coverage) continue;
                grow(box, g.x + x, g.y + y);
            }
        }
    }
    return box;
}

std::optional<PixelBox> AssFrame::uncovered_box(std::uint8_t min_coverage) const {
    std::vector<bool> covered(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), false);
    for (const AssGlyphImage& g : fills) {
        for (int y = 0; y < g.h; ++y) {
            for (int x = 0; x < g.w; ++x) {
                const int px = g.x + x;
                const int py = g.y + y;
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                if (g.coverage[static_cast<std::size_t>(y * g.w + x)] >= min_coverage) {
                    covered[static_cast<std::size_t>(py * width + px)] = true;
                }
            }
        }
    }
    std::optional<PixelBox> box;
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            if (covered[static_cast<std::size_t>(py * width + px)]) continue;
            grow(box, px, py);
        }
    }
    return box;
}

int AssFrame::covered_columns(std::uint32_t rgb, std::uint8_t min_coverage) const {
    std::vector<bool> covered(static_cast<std::size_t>(std::max(width, 0)), false);
    for (const AssGlyphImage& g : fills) {
        if ((g.rgba >> 8) != rgb) continue;
        for (int y = 0; y < g.h; ++y) {
            for (int x = 0; x < g.w; ++x) {
                const int px = g.x + x;
                if (px < 0 || px >= width) continue;
                if (g.coverage[static_cast<std::size_t>(y * g.w + x)] >= min_coverage) {
                    covered[static_cast<std::size_t>(px)] = true;
                }
            }
        }
    }
    return static_cast<int>(std::count(covered.begin(), covered.end(), true));
}

}  // namespace tavik::test
