// Timecode kernels: the counter text, its layout, and the integer
// straight-alpha drawing of the box and the glyphs.
#include "timecode_pixels.hpp"

#include "kernel_args.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Bits 4..0 of each row are the five columns, left to right.
struct Glyph {
    char character;
    uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}}, {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}}, {'3', {0x1e, 0x01, 0x01, 0x0e, 0x01, 0x01, 0x1e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}}, {'5', {0x1f, 0x10, 0x10, 0x1e, 0x01, 0x01, 0x1e}},
    {'6', {0x0e, 0x10, 0x10, 0x1e, 0x11, 0x11, 0x0e}}, {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}}, {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x01, 0x0e}},
    {':', {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00}}, {';', {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x08}},
    {'+', {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00}},
};

const uint8_t* glyph_rows(char c) {
    for (const Glyph& g : kFont) {
        if (g.character == c) {
            return g.rows;
        }
    }
    return nullptr;
}

int64_t rounded_rate(const tavik_timecode_parameters& p) {
    return (static_cast<int64_t>(p.fps_num) + p.fps_den / 2) / p.fps_den;
}

template <typename T>
int draw_rows(T* pixels, int width, int height, int stride, int first_row, int row_count,
              const tavik_timecode_parameters* p) {
    constexpr bool deep = sizeof(T) == 2;
    if (!tavik::module::packed_args_ok(pixels, width, height, stride, deep ? 1 : 0) || first_row < 0 ||
        row_count < 0 || static_cast<int64_t>(first_row) + row_count > height) {
        return 1;
    }
    tavik_timecode_box box;
    if (tavik_timecode_box_for(width, height, p, &box) != 0) {
        return 1;
    }
    constexpr uint64_t full = deep ? 65535 : 255;
    constexpr uint64_t black_alpha = deep ? 41120 : 160; // 160 / 255 of full scale
    const int top = std::max(first_row, box.box_y);
    const int bottom = std::min(first_row + row_count, box.box_y + box.box_height);
    for (int y = top; y < bottom; ++y) {
        T* row = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<int64_t>(stride) * y);
        const int glyph_row = (y - box.text_y) / box.scale;
        const bool text_row = y >= box.text_y && y < box.text_y + 7 * box.scale;
        for (int x = box.box_x; x < box.box_x + box.box_width; ++x) {
            T* px = row + static_cast<size_t>(x) * 4;
            const uint64_t u = px[3] * (full - black_alpha);
            const uint64_t a_o = (u + full / 2) / full + black_alpha;
            for (int k = 0; k < 3; ++k) px[k] = static_cast<T>((a_o / 2 + (u * px[k] + full / 2) / full) / a_o);
            px[3] = static_cast<T>(a_o);
            if (!text_row || x < box.text_x) {
                continue;
            }
            const int t = x - box.text_x;
            const int character = t / (6 * box.scale);
            const int column = t - character * 6 * box.scale;
            if (character < box.length && column < 5 * box.scale &&
                (box.rows[character * 7 + glyph_row] >> (4 - column / box.scale) & 1) != 0) {
                px[0] = px[1] = px[2] = px[3] = static_cast<T>(full);
            }
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_timecode_validate(const tavik_timecode_parameters* p) {
    if (p == nullptr || p->format < 0 || p->format > 3 || p->position < 0 || p->position > 8 || p->fps_num < 1 ||
        p->fps_den < 1 || p->frame < 0) {
        return 1;
    }
    const int64_t rate = rounded_rate(*p);
    return rate >= 1 && rate <= 240 ? 0 : 1;
}

int tavik_timecode_format_text(char* text, const tavik_timecode_parameters* p) {
    if (text == nullptr || tavik_timecode_validate(p) != 0) {
        return 1;
    }
    auto f = static_cast<unsigned long long>(p->frame);
    int written = 0;
    if (p->format == 1) {
        written = std::snprintf(text, 32, "%llu", f);
    } else if (p->format >= 2) {
        const unsigned long long per_foot = p->format == 2 ? 16 : 40;
        written = std::snprintf(text, 32, "%04llu+%02llu", f / per_foot, f % per_foot);
    } else {
        const auto rate = static_cast<unsigned long long>(rounded_rate(*p));
        const int64_t num = p->fps_num;
        const int64_t den = p->fps_den;
        const bool drop = num * 1001 == den * 30000 || num * 1001 == den * 60000;
        if (drop) {
            // Labels 00 and 01 (00 to 03 at 60) are skipped at every minute
            // not divisible by ten.
            const unsigned long long d = rate == 60 ? 4 : 2;
            const unsigned long long per_ten_minutes = rate * 600 - 9 * d;
            const unsigned long long r = f % per_ten_minutes;
            f += 9 * d * (f / per_ten_minutes);
            if (r >= d) {
                f += d * ((r - d) / (rate * 60 - d));
            }
        }
        f %= rate * 86400;
        const unsigned long long seconds = f / rate;
        const unsigned long long frames = f - seconds * rate;
        written = std::snprintf(text, 32, "%02llu:%02llu:%02llu%c%02llu", seconds / 3600 % 24, seconds / 60 % 60,
                                seconds % 60, drop ? ';' : ':', frames);
    }
    return written > 0 && written <= 31 ? 0 : 1;
}

int tavik_timecode_box_for(int width, int height, const tavik_timecode_parameters* p, tavik_timecode_box* box) {
    char text[32];
    if (box == nullptr || tavik_timecode_format_text(text, p) != 0) {
        return 1;
    }
    const int n = static_cast<int>(std::strlen(text));
    const int cells = 6 * n + 3;
    if (n == 0 || height < 15 || width < cells) {
        return 1;
    }
    const int scale = std::min({height < 110 ? 1 : height / 110, width / cells, height / 15});
    *box = {};
    box->scale = scale;
    box->length = n;
    box->box_width = cells * scale;
    box->box_height = 11 * scale;
    const int margin = 2 * scale;
    switch (p->position) {
    case 1:
    case 4:
    case 6:
        box->box_x = margin;
        break;
    case 3:
    case 5:
    case 8:
        box->box_x = width - margin - box->box_width;
        break;
    default:
        box->box_x = (width - box->box_width) / 2;
        break;
    }
    switch (p->position) {
    case 1:
    case 2:
    case 3:
        box->box_y = margin;
        break;
    case 6:
    case 7:
    case 8:
        box->box_y = height - 13 * scale;
        break;
    default:
        box->box_y = (height - box->box_height) / 2;
        break;
    }
    box->text_x = box->box_x + margin;
    box->text_y = box->box_y + margin;
    if (box->box_x < 0 || box->box_y < 0 || box->box_x + box->box_width > width ||
        box->box_y + box->box_height > height) {
        return 1;
    }
    for (int k = 0; k < n; ++k) {
        if (const uint8_t* rows = glyph_rows(text[k])) {
            std::memcpy(box->rows + k * 7, rows, 7);
        }
    }
    return 0;
}

int tavik_timecode_rgba_rows(uint8_t* pixels, int width, int height, int stride, int first_row, int row_count,
                             const tavik_timecode_parameters* p) {
    return draw_rows(pixels, width, height, stride, first_row, row_count, p);
}

int tavik_timecode_rgba64_rows(uint16_t* pixels, int width, int height, int stride, int first_row, int row_count,
                               const tavik_timecode_parameters* p) {
    return draw_rows(pixels, width, height, stride, first_row, row_count, p);
}

int tavik_timecode_rgba(uint8_t* pixels, int width, int height, int stride, const tavik_timecode_parameters* p) {
    return draw_rows(pixels, width, height, stride, 0, height, p);
}

int tavik_timecode_rgba64(uint16_t* pixels, int width, int height, int stride, const tavik_timecode_parameters* p) {
    return draw_rows(pixels, width, height, stride, 0, height, p);
}

} // extern "C"
