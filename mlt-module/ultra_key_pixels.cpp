// Ultra-key kernels, in double precision on normalised values. The matte
// and the chroma distance travel between passes as 16-bit planes.
#include "ultra_key_pixels.hpp"

#include "pixel_formats.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Weights of r, g, b in luma.
constexpr double kLuma[3] = {0.2126, 0.7152, 0.0722};

double luma(double r, double g, double b) { return b * kLuma[2] + (g * kLuma[1] + r * kLuma[0]); }

double distance(const tavik_ultra_key_context& c, double r, double g, double b) {
    const double y = luma(r, g, b);
    const double cb = b - y - c.key_cb;
    const double cr = r - y - c.key_cr;
    return std::sqrt(cb * cb + cr * cr);
}

double smooth(double e0, double e1, double v) {
    const double s = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
    return s * s * (3.0 - 2.0 * s);
}

uint16_t store(double v) {
    if (v <= 0.0) {
        return 0;
    }
    return static_cast<uint16_t>(std::floor(std::min(v, 1.0) * 65535.0 + 0.5));
}

bool in_range(double v, double high) { return std::isfinite(v) && v >= 0.0 && v <= high; }

// One pixel's normalised R, G, B, A.
void read_pixel(const tavik_ultra_key_context& c, int x, int y, double* out) {
    if (c.is_16bit != 0) {
        const auto* p = reinterpret_cast<const uint16_t*>(c.image + static_cast<int64_t>(c.stride) * y) + x * 4;
        for (int k = 0; k < 4; ++k) out[k] = p[k] / 65535.0;
    } else {
        const uint8_t* p = c.image + static_cast<int64_t>(c.stride) * y + x * 4;
        for (int k = 0; k < 4; ++k) out[k] = p[k] / 255.0;
    }
}

void write_pixel(const tavik_ultra_key_context& c, int x, int y, const double* value) {
    const double maximum = c.is_16bit != 0 ? 65535.0 : 255.0;
    for (int k = 0; k < 4; ++k) {
        const double code = value[k] <= 0.0 ? 0.0 : std::floor(std::min(value[k], 1.0) * maximum + 0.5);
        if (c.is_16bit != 0) {
            reinterpret_cast<uint16_t*>(c.image + static_cast<int64_t>(c.stride) * y)[x * 4 + k] =
                static_cast<uint16_t>(code);
        } else {
            c.image[static_cast<int64_t>(c.stride) * y + x * 4 + k] = static_cast<uint8_t>(code);
        }
    }
}

size_t at(const tavik_ultra_key_context& c, int x, int y) { return static_cast<size_t>(y) * c.width + x; }

void matte_row(const tavik_ultra_key_context& c, int y) {
    for (int x = 0; x < c.width; ++x) {
        double px[4];
        read_pixel(c, x, y, px);
        const double lum = luma(px[0], px[1], px[2]);
        const double d = distance(c, px[0], px[1], px[2]);
        const double match = 1.0 - smooth(c.match_inner, c.match_outer, d);
        const double scaled = match * c.transparency_scale;
        double a = scaled <= 0.0 ? 1.0 : 1.0 - std::min(scaled, 1.0);
        const double dy = lum - c.key_luma;
        const double restore = (c.highlight_scale * std::clamp(3.0 * dy, 0.0, 1.0) +
                                c.shadow_scale * std::clamp(-3.0 * dy, 0.0, 1.0)) *
                               (1.0 - match);
        a = a + std::clamp(restore, 0.0, 1.0) * (1.0 - a);
        a = a <= c.pedestal ? 0.0 : (a - c.pedestal) / (1.0 - c.pedestal);
        c.matte[at(c, x, y)] = store(a);
        c.distance[at(c, x, y)] = store(d / 3.0);
    }
}

// Choke (minimum with taps pulled toward the pixel's own value) or soften
// (box with fractional end weights), along rows or columns.
void neighbourhood_row(const tavik_ultra_key_context& c, int y, bool choke, bool vertical) {
    const double r = choke ? c.choke_radius : c.soften_radius;
    const int n = static_cast<int>(std::ceil(r));
    const uint16_t* in = vertical ? c.distance : c.matte;
    uint16_t* out = vertical ? c.matte : c.distance;
    for (int x = 0; x < c.width; ++x) {
        const double own = in[at(c, x, y)];
        double result = own;
        double sum = 0.0;
        double weights = 0.0;
        for (int i = -n; i <= n; ++i) {
            const int tx = vertical ? x : std::clamp(x + i, 0, c.width - 1);
            const int ty = vertical ? std::clamp(y + i, 0, c.height - 1) : y;
            const double tap = in[at(c, tx, ty)];
            const double w = std::clamp(r + 1.0 - std::abs(i), 0.0, 1.0);
            if (choke) {
                result = std::min(result, static_cast<double>(store(((tap - own) * w + own) / 65535.0)));
            } else {
                sum += w * tap;
                weights += w;
            }
        }
        out[at(c, x, y)] = choke ? static_cast<uint16_t>(result) : static_cast<uint16_t>(std::floor(sum / weights + 0.5));
    }
}

double hue_channel(double p, double q, double t) {
    if (t < 0.0) t += 1.0;
    if (t > 1.0) t -= 1.0;
    if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

void hsl_correct(const tavik_ultra_key_context& c, double* rgb) {
    const double max = std::max({rgb[0], rgb[1], rgb[2]});
    const double min = std::min({rgb[0], rgb[1], rgb[2]});
    double l = (max + min) / 2.0;
    double h = 0.0;
    double s = 0.0;
    const double delta = max - min;
    if (delta > 0.0) {
        s = l > 0.5 ? delta / (2.0 - max - min) : delta / (max + min);
        if (max == rgb[0]) {
            h = (rgb[1] - rgb[2]) / delta + (rgb[1] < rgb[2] ? 6.0 : 0.0);
        } else if (max == rgb[1]) {
            h = (rgb[2] - rgb[0]) / delta + 2.0;
        } else {
            h = (rgb[0] - rgb[1]) / delta + 4.0;
        }
        h /= 6.0;
    }
    const double shifted = h + c.hue_offset + 1.0;
    h = shifted - std::floor(shifted);
    s = std::clamp(s * c.saturation_scale, 0.0, 1.0);
    l = std::clamp(l * c.luminance_scale, 0.0, 1.0);
    if (s == 0.0) {
        rgb[0] = rgb[1] = rgb[2] = l;
        return;
    }
    const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double p = 2.0 * l - q;
    rgb[0] = hue_channel(p, q, h + 1.0 / 3.0);
    rgb[1] = hue_channel(p, q, h);
    rgb[2] = hue_channel(p, q, h - 1.0 / 3.0);
}

void final_row(const tavik_ultra_key_context& c, int y) {
    for (int x = 0; x < c.width; ++x) {
        const double m =
            std::clamp(c.midpoint + c.contrast_gain * (c.matte[at(c, x, y)] / 65535.0 - c.midpoint), 0.0, 1.0);
        if (c.block.output == 1) {
            const double grey[4] = {m, m, m, 1.0};
            write_pixel(c, x, y, grey);
            continue;
        }
        double px[4];
        read_pixel(c, x, y, px);
        const double lum = luma(px[0], px[1], px[2]);
        const double d = c.matte_cleanup != 0 ? distance(c, px[0], px[1], px[2])
                                              : c.distance[at(c, x, y)] / 65535.0 * 3.0;
        double lum2 = lum;
        if (c.spill_amount > 0.0) {
            const double p = std::max(0.0, (px[0] - lum) * c.spill_x + (px[1] - lum) * c.spill_y +
                                               (px[2] - lum) * c.spill_z);
            const double amount = c.spill_amount * (1.0 - smooth(0.25 * c.spill_radius, c.spill_radius, d));
            px[0] -= c.spill_x * p * amount;
            px[1] -= c.spill_y * p * amount;
            px[2] -= c.spill_z * p * amount;
            lum2 = luma(px[0], px[1], px[2]);
        }
        const double t = std::clamp((1.0 - m) * 1.5, 0.0, 1.0) * c.desaturate_amount;
        for (int k = 0; k < 3; ++k) px[k] += (lum2 - px[k]) * t;
        const double restore = (lum - luma(px[0], px[1], px[2])) * c.luma_restore;
        for (int k = 0; k < 3; ++k) px[k] = std::clamp(px[k] + restore, 0.0, 1.0);
        if (c.hsl_identity == 0) {
            hsl_correct(c, px);
        }
        px[3] = c.block.output == 2 ? 1.0 : px[3] * m;
        write_pixel(c, x, y, px);
    }
}

template <typename T>
int whole_image(T* image, int width, int height, int stride, uint16_t* scratch, size_t scratch_elements,
                const tavik_ultra_key_parameters* block) {
    tavik_ultra_key_context context;
    if (tavik_ultra_key_context_init(&context, reinterpret_cast<uint8_t*>(image), width, height, stride,
                                     sizeof(T) == 2 ? 1 : 0, scratch, scratch_elements, block) != 0) {
        return 1;
    }
    for (int pass = 0; pass < 6; ++pass) {
        if (tavik_ultra_key_pass_runs(&context, pass) &&
            tavik_ultra_key_process_rows(&context, pass, 0, height) != 0) {
            return 1;
        }
    }
    return 0;
}

} // namespace

extern "C" {

void tavik_ultra_key_luma_weights(double* weights) {
    for (int k = 0; k < 3; ++k) weights[k] = kLuma[k];
}

int tavik_ultra_key_validate(const tavik_ultra_key_parameters* b) {
    if (b == nullptr || b->output > 2 || b->setting > 3) {
        return 1;
    }
    const bool ok = in_range(b->transparency, 100) && in_range(b->highlight, 100) && in_range(b->shadow, 100) &&
                    in_range(b->tolerance, 100) && in_range(b->pedestal, 100) && in_range(b->choke, 100) &&
                    in_range(b->soften, 100) && in_range(b->contrast, 100) && in_range(b->midpoint, 100) &&
                    in_range(b->desaturate, 50) && in_range(b->spill_range, 100) && in_range(b->spill, 100) &&
                    in_range(b->luma, 100) && in_range(b->saturation, 200) && std::isfinite(b->hue) &&
                    std::abs(b->hue) <= 180.0 && in_range(b->luminance, 200);
    return ok ? 0 : 1;
}

size_t tavik_ultra_key_scratch_elements(int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return 2 * static_cast<size_t>(width) * static_cast<size_t>(height);
}

int tavik_ultra_key_context_init(tavik_ultra_key_context* context, uint8_t* image, int width, int height, int stride,
                                 int is_16bit, uint16_t* scratch, size_t scratch_elements,
                                 const tavik_ultra_key_parameters* block) {
    if (context == nullptr || image == nullptr || scratch == nullptr || width <= 0 || height <= 0 ||
        width > (is_16bit != 0 ? tavik::module::kMaxWidthRgba64 : tavik::module::kMaxWidthRgba) ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * (is_16bit != 0 ? 8 : 4) ||
        (is_16bit != 0 && stride % 2 != 0) || scratch_elements < tavik_ultra_key_scratch_elements(width, height) ||
        tavik_ultra_key_validate(block) != 0) {
        return 1;
    }
    tavik_ultra_key_context& c = *context;
    c = {};
    c.image = image;
    c.width = width;
    c.height = height;
    c.stride = stride;
    c.is_16bit = is_16bit != 0 ? 1 : 0;
    c.block = *block;
    const double kr = block->key_red / 255.0;
    const double kg = block->key_green / 255.0;
    const double kb = block->key_blue / 255.0;
    c.key_luma = kr * 0.2126 + kg * 0.7152 + kb * 0.0722;
    c.key_cb = kb - c.key_luma;
    c.key_cr = kr - c.key_luma;
    const double factor = block->setting == 1 ? 0.78 : (block->setting == 2 ? 1.28 : 1.0);
    c.match_inner = (block->tolerance / 100.0 * 0.05 + 0.004) * factor;
    c.match_outer = (block->tolerance / 100.0 + 0.035) * factor;
    c.transparency_scale = block->transparency / 45.0;
    c.highlight_scale = block->highlight / 100.0;
    c.shadow_scale = block->shadow / 100.0;
    c.pedestal = block->pedestal / 100.0 * 0.25;
    c.contrast_gain = block->contrast / 100.0 * 7.0 + 1.0;
    c.midpoint = block->midpoint / 100.0;
    c.spill_x = kr - c.key_luma;
    c.spill_y = kg - c.key_luma;
    c.spill_z = kb - c.key_luma;
    const double length = std::sqrt(c.spill_x * c.spill_x + c.spill_y * c.spill_y + c.spill_z * c.spill_z);
    if (length > 1e-9) {
        c.spill_x /= length;
        c.spill_y /= length;
        c.spill_z /= length;
    }
    c.spill_radius = block->spill_range / 100.0 + 0.05;
    c.spill_amount = block->spill / 100.0;
    c.desaturate_amount = block->desaturate / 50.0;
    c.luma_restore = block->luma / 100.0;
    c.saturation_scale = block->saturation / 100.0;
    c.hue_offset = block->hue / 360.0;
    c.luminance_scale = block->luminance / 100.0;
    c.hsl_identity = block->luminance == 100.0 && block->hue == 0.0 && block->saturation == 100.0 ? 1 : 0;
    c.matte_cleanup = std::max(block->choke, block->soften) > 0.0 ? 1 : 0;
    c.choke_radius = block->choke / 100.0 * 4.0;
    c.soften_radius = block->soften / 100.0 * 4.0;
    c.matte = scratch;
    c.distance = scratch + static_cast<size_t>(width) * static_cast<size_t>(height);
    return 0;
}

int tavik_ultra_key_pass_runs(const tavik_ultra_key_context* context, int pass) {
    if (context == nullptr || pass < 0 || pass > 5) {
        return 0;
    }
    if (pass == 1 || pass == 2) {
        return context->choke_radius > 0.0 ? 1 : 0;
    }
    if (pass == 3 || pass == 4) {
        return context->soften_radius > 0.0 ? 1 : 0;
    }
    return 1;
}

int tavik_ultra_key_process_rows(tavik_ultra_key_context* context, int pass, int first_row, int row_count) {
    if (context == nullptr || first_row < 0 || row_count < 0 || first_row + row_count > context->height ||
        pass < 0 || pass > 5) {
        return 1;
    }
    for (int y = first_row; y < first_row + row_count; ++y) {
        switch (pass) {
        case 0:
            matte_row(*context, y);
            break;
        case 1:
        case 2:
            neighbourhood_row(*context, y, true, pass == 2);
            break;
        case 3:
        case 4:
            neighbourhood_row(*context, y, false, pass == 4);
            break;
        default:
            final_row(*context, y);
            break;
        }
    }
    return 0;
}

int tavik_ultra_key_rgba(uint8_t* image, int width, int height, int stride, uint16_t* scratch,
                         size_t scratch_elements, const tavik_ultra_key_parameters* block) {
    return whole_image(image, width, height, stride, scratch, scratch_elements, block);
}

int tavik_ultra_key_rgba64(uint16_t* image, int width, int height, int stride, uint16_t* scratch,
                           size_t scratch_elements, const tavik_ultra_key_parameters* block) {
    return whole_image(image, width, height, stride, scratch, scratch_elements, block);
}

} // extern "C"
