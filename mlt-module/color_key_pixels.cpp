#include "color_key_pixels.hpp"

#include "kernel_args.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint16_t kKept = 65535;

// Both depths are addressed as 16-bit codes or bytes through one accessor so
// every pass is written once.
struct Pixels {
    const tavik_color_key_context& c;
    uint8_t* row8(int row) const { return static_cast<uint8_t*>(c.image) + static_cast<int64_t>(c.stride) * row; }
    uint16_t* row16(int row) const { return tavik::module::row64(static_cast<uint16_t*>(c.image), c.stride, row); }
    double channel(int row, int column, int k) const {
        return c.is_16bit != 0 ? row16(row)[column * 4 + k] : row8(row)[column * 4 + k];
    }
    uint32_t alpha(int row, int column) const { return static_cast<uint32_t>(channel(row, column, 3)); }
    void set_alpha(int row, int column, uint32_t value) const {
        if (c.is_16bit != 0) {
            row16(row)[column * 4 + 3] = static_cast<uint16_t>(value);
        } else {
            row8(row)[column * 4 + 3] = static_cast<uint8_t>(value);
        }
    }
};

bool keyed(const tavik_color_key_context& c, const Pixels& pixels, int row, int column, double threshold) {
    const double scale = c.is_16bit != 0 ? 257.0 : 1.0;
    const double key[3] = {c.block.key_red * scale, c.block.key_green * scale, c.block.key_blue * scale};
    double d = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double delta = pixels.channel(row, column, k) - key[k];
        d += delta * delta;
    }
    return d <= threshold;
}

uint16_t tent_code(double sum, double total) {
    const double v = std::floor(sum / total + 0.5);
    if (v <= 0.0) {
        return 0;
    }
    return v >= 65535.0 ? kKept : static_cast<uint16_t>(v);
}

// The tent filter around `centre` along one axis of `plane`.
uint16_t feathered(const tavik_color_key_context& c, const uint16_t* plane, int row, int column, bool vertical) {
    const int n = c.feather_support;
    const double f = c.block.edge_feather;
    double sum = 0.0;
    double total = 0.0;
    for (int x = -n; x <= n; ++x) {
        const double w = f + 1.0 - std::abs(x);
        if (w <= 0.0) {
            continue;
        }
        const int r = vertical ? std::clamp(row + x, 0, c.height - 1) : row;
        const int col = vertical ? column : std::clamp(column + x, 0, c.width - 1);
        sum += w * plane[static_cast<size_t>(r) * c.width + col];
        total += w;
    }
    return tent_code(sum, total);
}

uint16_t thinned(const tavik_color_key_context& c, const uint16_t* plane, int row, int column, bool vertical) {
    const int r = c.thin_radius;
    const bool grow_transparent = c.block.edge_thin >= 0.0;
    uint16_t value = grow_transparent ? kKept : 0;
    for (int x = -r; x <= r; ++x) {
        const int rr = vertical ? std::clamp(row + x, 0, c.height - 1) : row;
        const int cc = vertical ? column : std::clamp(column + x, 0, c.width - 1);
        const uint16_t v = plane[static_cast<size_t>(rr) * c.width + cc];
        value = grow_transparent ? std::min(value, v) : std::max(value, v);
    }
    return value;
}

bool geometry_ok(void* image, int width, int height, int stride, int is_16bit) {
    if (is_16bit != 0) {
        return tavik::module::rgba64_args_ok(static_cast<uint16_t*>(image), width, height, stride);
    }
    return tavik::module::rgba_args_ok(static_cast<uint8_t*>(image), width, height, stride);
}

int run_all(void* image, int width, int height, int stride, int is_16bit, uint16_t* scratch, size_t elements,
            const tavik_color_key_parameters* block) {
    tavik_color_key_context context;
    if (tavik_color_key_context_init(&context, image, width, height, stride, is_16bit, scratch, elements, block) !=
        0) {
        return 1;
    }
    for (int i = 0; i < tavik::module::color_key_pass_count(context); ++i) {
        if (tavik_color_key_process_rows(&context, tavik::module::color_key_pass_at(context, i), 0, height) != 0) {
            return 1;
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_color_key_validate(const tavik_color_key_parameters* b) {
    if (b == nullptr) {
        return 1;
    }
    const bool ok = std::isfinite(b->tolerance) && b->tolerance >= 0.0 && b->tolerance <= 100.0 &&
                    std::isfinite(b->edge_thin) && std::fabs(b->edge_thin) <= 1.0 && std::isfinite(b->edge_feather) &&
                    b->edge_feather >= 0.0 && b->edge_feather <= 10.0;
    return ok ? 0 : 1;
}

int tavik_color_key_thin_radius(const tavik_color_key_parameters* b) {
    return static_cast<int>(std::floor(std::fabs(b->edge_thin) * 4.0 + 0.5));
}

int tavik_color_key_feather_support(const tavik_color_key_parameters* b) {
    return static_cast<int>(std::ceil(b->edge_feather));
}

double tavik_color_key_threshold(const tavik_color_key_parameters* b, double scale) {
    const double t = b->tolerance / 100.0;
    const double c = scale * 255.0;
    return t * ((c * (c * 3.0)) * t);
}

size_t tavik_color_key_scratch_elements(int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return 2 * static_cast<size_t>(width) * static_cast<size_t>(height);
}

int tavik_color_key_context_init(tavik_color_key_context* context, void* image, int width, int height, int stride,
                                 int is_16bit, uint16_t* scratch, size_t scratch_elements,
                                 const tavik_color_key_parameters* block) {
    if (context == nullptr || !geometry_ok(image, width, height, stride, is_16bit) || scratch == nullptr ||
        block == nullptr || scratch_elements < tavik_color_key_scratch_elements(width, height) ||
        tavik_color_key_validate(block) != 0) {
        return 1;
    }
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    *context = {image,
                width,
                height,
                stride,
                is_16bit != 0 ? 1 : 0,
                tavik_color_key_thin_radius(block),
                tavik_color_key_feather_support(block),
                scratch,
                scratch + plane,
                *block};
    return 0;
}

int tavik_color_key_process_rows(tavik_color_key_context* c, int pass, int first_row, int row_count) {
    if (c == nullptr || first_row < 0 || row_count < 0 || first_row > c->height - row_count || pass < 0 || pass > 5) {
        return 1;
    }
    const Pixels pixels{*c};
    const double threshold = tavik_color_key_threshold(&c->block, c->is_16bit != 0 ? 257.0 : 1.0);
    for (int row = first_row; row < first_row + row_count; ++row) {
        uint16_t* a = c->matte_a + static_cast<size_t>(row) * c->width;
        uint16_t* b = c->matte_b + static_cast<size_t>(row) * c->width;
        for (int column = 0; column < c->width; ++column) {
            switch (pass) {
            case 0:
                a[column] = keyed(*c, pixels, row, column, threshold) ? 0 : kKept;
                break;
            case 1:
                b[column] = thinned(*c, c->matte_a, row, column, false);
                break;
            case 2:
                a[column] = thinned(*c, c->matte_b, row, column, true);
                break;
            case 3:
                b[column] = feathered(*c, c->matte_a, row, column, false);
                break;
            case 4: {
                const uint32_t m = feathered(*c, c->matte_b, row, column, true);
                pixels.set_alpha(row, column, (m * pixels.alpha(row, column) + 32767u) / 65535u);
                break;
            }
            default:
                if (keyed(*c, pixels, row, column, threshold)) {
                    pixels.set_alpha(row, column, 0);
                }
                break;
            }
        }
    }
    return 0;
}

int tavik_color_key_rgba(uint8_t* image, int width, int height, int stride, uint16_t* scratch,
                         size_t scratch_elements, const tavik_color_key_parameters* block) {
    return run_all(image, width, height, stride, 0, scratch, scratch_elements, block);
}

int tavik_color_key_rgba64(uint16_t* image, int width, int height, int stride, uint16_t* scratch,
                           size_t scratch_elements, const tavik_color_key_parameters* block) {
    return run_all(image, width, height, stride, 1, scratch, scratch_elements, block);
}

} // extern "C"

namespace tavik::module {

int color_key_pass_count(const tavik_color_key_context& context) {
    return context.thin_radius == 0 && context.feather_support == 0 ? 1 : 5;
}

int color_key_pass_at(const tavik_color_key_context& context, int index) {
    return color_key_pass_count(context) == 1 ? 5 : index;
}

} // namespace tavik::module
