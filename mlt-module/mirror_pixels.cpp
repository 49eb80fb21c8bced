// Mirror kernels. Off the right angles, the positive side is rewritten in
// place; the only source pixels it still needs from that side lie within
// one band along the line, copied before any row is rewritten.
#include "mirror_pixels.hpp"

#include "kernel_args.hpp"
#include "warp_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

struct tavik_mirror_context {
    uint8_t* image;
    int width;
    int height;
    int stride;
    int is_16bit;
    double aspect;
    double cx;
    double cy;
    double cos_angle;
    double sin_angle;
    double band_width;
    int cardinal;
    std::vector<int32_t> band_first;  // per row
    std::vector<size_t> band_starts;  // height + 1 offsets into `band`
    std::vector<uint16_t> band;       // 16-bit RGBA
};

namespace {

using tavik::module::PremultipliedTap;

bool aspect_valid(double aspect) { return std::isfinite(aspect) && aspect > 0.0 && aspect <= 2147483647.0; }

int cardinal_of(double angle) {
    if (angle == 0.0 || angle == 360.0) return 1;
    if (angle == 90.0) return 2;
    if (angle == 180.0) return 3;
    if (angle == 270.0) return 4;
    return 0;
}

// The line through the centre at `angle` degrees, in pixel units with
// horizontal distances scaled by the aspect.
void set_line(tavik_mirror_context& c, int width, int height, double angle, double aspect) {
    const double theta = angle * std::acos(-1.0) / 180.0;
    c.width = width;
    c.height = height;
    c.aspect = aspect;
    c.cx = (width - 1) / 2.0;
    c.cy = (height - 1) / 2.0;
    c.cos_angle = std::cos(theta);
    c.sin_angle = std::sin(theta);
    c.band_width = std::abs(c.sin_angle) + aspect * std::abs(c.cos_angle) + 1e-9;
    c.cardinal = cardinal_of(angle);
}

double signed_distance(const tavik_mirror_context& c, double x, double y) {
    return (x - c.cx) * c.aspect * c.cos_angle + (y - c.cy) * c.sin_angle;
}

void positive_x_range(const tavik_mirror_context& c, int row, int* first, int* end) {
    const double k = c.aspect * c.cos_angle;
    const double d0 = signed_distance(c, 0.0, row);
    if (std::abs(k) <= 1e-15) {
        *first = 0;
        *end = d0 > 0.0 ? c.width : 0;
        return;
    }
    if (k > 0.0) {
        int x = static_cast<int>(std::clamp(std::floor(-d0 / k) + 1.0, 0.0, double(c.width)));
        while (x < c.width && signed_distance(c, x, row) <= 0.0) ++x;
        *first = x;
        *end = c.width;
    } else {
        int e = static_cast<int>(std::clamp(std::ceil(-d0 / k), 0.0, double(c.width)));
        while (e > 0 && signed_distance(c, e - 1, row) <= 0.0) --e;
        *first = 0;
        *end = e;
    }
}

uint16_t code_at(const tavik_mirror_context& c, const uint8_t* image, int stride, int x, int y, int k) {
    const uint8_t* row = image + static_cast<int64_t>(stride) * y;
    return c.is_16bit != 0 ? reinterpret_cast<const uint16_t*>(row)[static_cast<size_t>(x) * 4 + k]
                           : tavik::module::widen8(row[static_cast<size_t>(x) * 4 + k]);
}

PremultipliedTap premultiplied(const uint16_t* p) {
    const double scale = p[3] / 65535.0;
    return {p[0] * scale, p[1] * scale, p[2] * scale, double(p[3])};
}

// One source tap: the untouched side from the image, the positive side from
// the band copy (transparent where the band does not reach).
PremultipliedTap premultiplied_at(const tavik_mirror_context& c, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) {
        return {};
    }
    uint16_t p[4];
    if (signed_distance(c, double(x), double(y)) <= 0.0) {
        for (int k = 0; k < 4; ++k) p[k] = code_at(c, c.image, c.stride, int(x), int(y), k);
        return premultiplied(p);
    }
    const int64_t column = x - c.band_first[static_cast<size_t>(y)];
    const size_t start = c.band_starts[static_cast<size_t>(y)];
    const size_t length = c.band_starts[static_cast<size_t>(y) + 1] - start;
    if (column < 0 || static_cast<size_t>(column) >= length) {
        return {};
    }
    return premultiplied(&c.band[(start + static_cast<size_t>(column)) * 4]);
}

// The columns of a row with 0 < d <= band width, as [first, end).
void band_columns(const tavik_mirror_context& c, int row, int* first, int* end) {
    const auto inside = [&](int x) {
        const double d = signed_distance(c, x, row);
        return d > 0.0 && d <= c.band_width;
    };
    const double k = c.aspect * c.cos_angle;
    if (std::abs(k) <= 1e-15) {
        const bool all = inside(0);
        *first = 0;
        *end = all ? c.width : 0;
        return;
    }
    const double base = (row - c.cy) * c.sin_angle;
    const double c1 = c.cx + (0.0 - base) / k;
    const double c2 = c.cx + (c.band_width - base) / k;
    const double low = std::clamp(std::floor(std::min(c1, c2)) - 2.0, 0.0, c.width - 1.0);
    const double high = std::clamp(std::ceil(std::max(c1, c2)) + 2.0, 0.0, c.width - 1.0);
    int a = static_cast<int>(low);
    int b = static_cast<int>(high);
    while (a <= b && !inside(a)) ++a;
    while (b >= a && !inside(b)) --b;
    *first = a;
    *end = a <= b ? b + 1 : a;
}

void cardinal_row(const tavik_mirror_context& c, uint8_t* image, int stride, int y) {
    const size_t pixel = c.is_16bit != 0 ? 8 : 4;
    uint8_t* row = image + static_cast<int64_t>(stride) * y;
    switch (c.cardinal) {
    case 1:
        for (int x = (c.width + 1) / 2; x < c.width; ++x) {
            std::memcpy(row + x * pixel, row + (c.width - 1 - x) * pixel, pixel);
        }
        break;
    case 3:
        for (int x = 0; x < c.width / 2; ++x) {
            std::memcpy(row + x * pixel, row + (c.width - 1 - x) * pixel, pixel);
        }
        break;
    case 2:
        if (y >= (c.height + 1) / 2) {
            std::memcpy(row, image + static_cast<int64_t>(stride) * (c.height - 1 - y), c.width * pixel);
        }
        break;
    default:
        if (y < c.height / 2) {
            std::memcpy(row, image + static_cast<int64_t>(stride) * (c.height - 1 - y), c.width * pixel);
        }
        break;
    }
}

void reflected_row(const tavik_mirror_context& c, uint8_t* image, int stride, int y) {
    int first = 0;
    int end = 0;
    positive_x_range(c, y, &first, &end);
    uint8_t* row = image + static_cast<int64_t>(stride) * y;
    for (int x = first; x < end; ++x) {
        const double h = signed_distance(c, x, y);
        const double sx = x - 2.0 * h * c.cos_angle / c.aspect;
        const double sy = y - 2.0 * h * c.sin_angle;
        const double fx0 = std::floor(sx);
        const double fy0 = std::floor(sy);
        const auto x0 = static_cast<int64_t>(fx0);
        const auto y0 = static_cast<int64_t>(fy0);
        using tavik::module::detail::lerp;
        const PremultipliedTap value =
            lerp(lerp(premultiplied_at(c, x0, y0), premultiplied_at(c, x0 + 1, y0), sx - fx0),
                 lerp(premultiplied_at(c, x0, y0 + 1), premultiplied_at(c, x0 + 1, y0 + 1), sx - fx0), sy - fy0);
        tavik::module::store_tap(value, false, c.is_16bit, row, x);
    }
}

template <typename T>
int whole_image(T* image, int width, int height, int stride, const tavik_mirror_parameters* block, double aspect) {
    tavik_mirror_context* c =
        tavik_mirror_context_new(image, width, height, stride, sizeof(T) == 2 ? 1 : 0, block, aspect);
    const int status = c != nullptr ? tavik_mirror_process_rows(c, image, stride, 0, height) : 1;
    tavik_mirror_context_free(c);
    return status;
}

} // namespace

extern "C" {

int tavik_mirror_validate(const tavik_mirror_parameters* block, double aspect) {
    return block != nullptr && std::isfinite(block->angle) && block->angle >= 0.0 && block->angle <= 360.0 &&
                   aspect_valid(aspect)
               ? 0
               : 1;
}

tavik_mirror_context* tavik_mirror_context_new(void* image, int width, int height, int stride, int is_16bit,
                                               const tavik_mirror_parameters* block, double aspect) {
    if (!tavik::module::packed_args_ok(image, width, height, stride, is_16bit) ||
        tavik_mirror_validate(block, aspect) != 0) {
        return nullptr;
    }
    auto* c = new (std::nothrow) tavik_mirror_context{};
    if (c == nullptr) {
        return nullptr;
    }
    set_line(*c, width, height, block->angle, aspect);
    c->image = static_cast<uint8_t*>(image);
    c->stride = stride;
    c->is_16bit = is_16bit;
    if (c->cardinal != 0) {
        return c;
    }
    try {
        c->band_first.resize(static_cast<size_t>(height));
        c->band_starts.resize(static_cast<size_t>(height) + 1);
        size_t total = 0;
        std::vector<int32_t> ends(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            int first = 0;
            int end = 0;
            band_columns(*c, y, &first, &end);
            c->band_first[y] = first;
            ends[y] = end;
            c->band_starts[y] = total;
            total += static_cast<size_t>(end - first);
        }
        c->band_starts[height] = total;
        c->band.resize(total * 4);
        for (int y = 0; y < height; ++y) {
            uint16_t* out = &c->band[c->band_starts[y] * 4];
            for (int x = c->band_first[y]; x < ends[y]; ++x) {
                for (int k = 0; k < 4; ++k) *out++ = code_at(*c, c->image, stride, x, y, k);
            }
        }
    } catch (const std::bad_alloc&) {
        delete c;
        return nullptr;
    }
    return c;
}

void tavik_mirror_context_free(tavik_mirror_context* context) { delete context; }

uint64_t tavik_mirror_context_retained_bytes(const tavik_mirror_context* c) {
    if (c == nullptr) {
        return 0;
    }
    uint64_t bytes = sizeof(tavik_mirror_context);
    if (!c->band_first.empty()) bytes += static_cast<uint64_t>(c->height) * 4;
    if (!c->band_starts.empty()) bytes += static_cast<uint64_t>(c->height) * 8 + 8;
    return bytes + static_cast<uint64_t>(c->band.size()) * 2;
}

int tavik_mirror_process_rows(const tavik_mirror_context* c, void* image, int stride, int first_row,
                              int row_count) {
    if (c == nullptr || image != c->image || stride != c->stride || first_row < 0 || row_count < 0 ||
        static_cast<int64_t>(first_row) + row_count > c->height) {
        return 1;
    }
    for (int y = first_row; y < first_row + row_count; ++y) {
        if (c->cardinal != 0) {
            cardinal_row(*c, c->image, stride, y);
        } else {
            reflected_row(*c, c->image, stride, y);
        }
    }
    return 0;
}

int tavik_mirror_rgba(uint8_t* image, int width, int height, int stride, const tavik_mirror_parameters* block,
                      double aspect) {
    return whole_image(image, width, height, stride, block, aspect);
}

int tavik_mirror_rgba64(uint16_t* image, int width, int height, int stride, const tavik_mirror_parameters* block,
                        double aspect) {
    return whole_image(image, width, height, stride, block, aspect);
}

int tavik_mirror_geometry(int width, int height, const tavik_mirror_parameters* block, tavik_mirror_row* rows,
                          double* steps, double aspect) {
    if (width < 1 || height < 1 || tavik_mirror_validate(block, aspect) != 0) {
        return -1;
    }
    tavik_mirror_context c{};
    set_line(c, width, height, block->angle, aspect);
    if (c.cardinal != 0) {
        return c.cardinal;
    }
    if (rows == nullptr || steps == nullptr) {
        return -1;
    }
    for (int y = 0; y < height; ++y) {
        int first = 0;
        int end = 0;
        positive_x_range(c, y, &first, &end);
        const double d0 = signed_distance(c, 0.0, y);
        rows[y] = {first, end, -2.0 * c.cos_angle * d0 / aspect, y - 2.0 * c.sin_angle * d0};
    }
    steps[0] = 1.0 - 2.0 * c.cos_angle * c.cos_angle;
    steps[1] = -2.0 * aspect * c.sin_angle * c.cos_angle;
    return 0;
}

int tavik_mirror_line(int width, int height, const tavik_mirror_parameters* block, double aspect, double* line) {
    if (width < 1 || height < 1 || line == nullptr || tavik_mirror_validate(block, aspect) != 0) {
        return 1;
    }
    tavik_mirror_context c{};
    set_line(c, width, height, block->angle, aspect);
    line[0] = c.cx;
    line[1] = c.cy;
    line[2] = c.cos_angle;
    line[3] = c.sin_angle;
    return 0;
}

} // extern "C"
