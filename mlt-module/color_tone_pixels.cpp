#include "color_tone_pixels.hpp"

#include "kernel_args.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <memory>
#include <new>

namespace {

double knot(double v) { return std::floor(std::clamp(v, 0.0, 1.0) * 10000.0 + 0.5) / 10000.0; }

// The spline is evaluated under round-to-nearest whatever the caller set, so
// the table is the same in every thread and build.
class NearestRounding {
public:
    NearestRounding() : saved_(std::fegetround()) {
        ok_ = saved_ >= 0 && (saved_ == FE_TONEAREST || std::fesetround(FE_TONEAREST) == 0);
    }
    ~NearestRounding() {
        if (saved_ >= 0) {
            std::fesetround(saved_);
        }
    }
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_;
    bool ok_ = false;
};

template <typename Code>
int build_natural_curve(Code* table, int depth, const tavik_color_tone_parameters* p) {
    if (table == nullptr || tavik_color_tone_validate(p) != 0 || (depth != 8 && depth != 16)) {
        return 1;
    }
    NearestRounding rounding;
    if (!rounding.ok()) {
        return 1;
    }
    constexpr double h = 0.25;
    const double x[5] = {0.0, 0.25, 0.5, 0.75, 1.0};
    const double y[5] = {knot(0.0015 * p->blacks), knot(0.25 + 0.002 * p->shadows + 0.0008 * p->blacks), knot(0.5),
                         knot(0.75 + 0.002 * p->highlights + 0.0008 * p->whites), knot(1.0 + 0.0015 * p->whites)};
    double s[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = (y[i + 1] - y[i]) / h;
    }
    double m[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    const double d1 = 6.0 * (s[1] - s[0]);
    const double d2 = 6.0 * (s[2] - s[1]) - 0.25 * d1;
    m[3] = (6.0 * (s[3] - s[2]) - 0.26666666666666666 * d2) / 0.9333333333333333;
    m[2] = (d2 - 0.25 * m[3]) / 0.9375;
    m[1] = d1 - 0.25 * m[2];
    const int top = (1 << depth) - 1;
    const double w = top;
    for (int i = 0; i < 4; ++i) {
        const double b = s[i] - h * m[i] / 2.0 - h * (m[i + 1] - m[i]) / 6.0;
        const double c = m[i] / 2.0;
        const double d = (m[i + 1] - m[i]) / (6.0 * h);
        const int start = static_cast<int>(x[i] * w);
        const int end = static_cast<int>(x[i + 1] * w);
        for (int k = start; k <= end; ++k) {
            const double t = (k - start) / w;
            const double value = y[i] + b * t + c * t * t + d * t * t * t;
            table[k] = static_cast<Code>(std::clamp(std::trunc(value * w), 0.0, w));
        }
    }
    table[top] = static_cast<Code>(std::trunc(y[4] * w));
    return 0;
}

} // namespace

extern "C" {

int tavik_color_tone_validate(const tavik_color_tone_parameters* p) {
    if (p == nullptr) {
        return 1;
    }
    for (double v : {p->highlights, p->shadows, p->whites, p->blacks}) {
        if (!std::isfinite(v) || std::fabs(v) > 100.0) {
            return 1;
        }
    }
    return 0;
}

int tavik_color_tone_is_identity(const tavik_color_tone_parameters* p) {
    return tavik_color_tone_validate(p) == 0 && p->highlights == 0.0 && p->shadows == 0.0 && p->whites == 0.0 &&
           p->blacks == 0.0;
}

int tavik_color_tone_build_rgba8_lut(uint8_t* table256, const tavik_color_tone_parameters* parameters) {
    return build_natural_curve(table256, 8, parameters);
}

int tavik_color_tone_build_rgba16_lut(uint16_t* table65536, const tavik_color_tone_parameters* parameters) {
    return build_natural_curve(table65536, 16, parameters);
}

int tavik_color_tone_apply_rgba8(uint8_t* pixels, int width, int height, int stride, const uint8_t* table256) {
    return tavik::module::apply_rgb_table8(pixels, width, height, stride, table256);
}

int tavik_color_tone_apply_rgba16(uint16_t* pixels, int width, int height, int stride,
                                  const uint16_t* table65536) {
    return tavik::module::apply_rgb_table16(pixels, width, height, stride, table65536);
}

int tavik_color_tone_rgba(uint8_t* pixels, int width, int height, int stride,
                          const tavik_color_tone_parameters* parameters) {
    if (tavik_color_tone_validate(parameters) != 0 || !tavik::module::rgba_args_ok(pixels, width, height, stride)) {
        return 1;
    }
    if (tavik_color_tone_is_identity(parameters)) {
        return 0;
    }
    uint8_t table[256];
    if (tavik_color_tone_build_rgba8_lut(table, parameters) != 0) {
        return 1;
    }
    return tavik_color_tone_apply_rgba8(pixels, width, height, stride, table);
}

int tavik_color_tone_rgba64(uint16_t* pixels, int width, int height, int stride,
                            const tavik_color_tone_parameters* parameters) {
    if (tavik_color_tone_validate(parameters) != 0 ||
        !tavik::module::rgba64_args_ok(pixels, width, height, stride)) {
        return 1;
    }
    if (tavik_color_tone_is_identity(parameters)) {
        return 0;
    }
    std::unique_ptr<uint16_t[]> table(new (std::nothrow) uint16_t[65536]);
    if (!table || tavik_color_tone_build_rgba16_lut(table.get(), parameters) != 0) {
        return 1;
    }
    return tavik_color_tone_apply_rgba16(pixels, width, height, stride, table.get());
}

} // extern "C"
