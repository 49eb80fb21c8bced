#include "primaries_pixels.hpp"

#include "kernel_args.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>

namespace {

constexpr int kTable16 = 65536;

bool unit(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

uint8_t clamp_code(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Natural spline second derivatives (zero at both ends) for five knots.
void second_derivatives(const double* x, const double* y, double* m) {
    constexpr int n = 5;
    double diagonal[n] = {};
    double right[n] = {};
    m[0] = m[n - 1] = 0.0;
    // Tridiagonal system for the three inner knots, solved by elimination.
    for (int i = 1; i < n - 1; ++i) {
        const double h0 = x[i] - x[i - 1];
        const double h1 = x[i + 1] - x[i];
        diagonal[i] = 2.0 * (h0 + h1);
        right[i] = 6.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
        if (i > 1) {
            const double factor = h0 / diagonal[i - 1];
            diagonal[i] -= factor * h0;
            right[i] -= factor * right[i - 1];
        }
    }
    for (int i = n - 2; i >= 1; --i) {
        const double h1 = x[i + 1] - x[i];
        m[i] = (right[i] - (i < n - 2 ? h1 * m[i + 1] : 0.0)) / diagonal[i];
    }
}

void gamma_table(double gamma, uint8_t* table) {
    const double p = 1.0 / gamma;
    const double x[5] = {0.0, 0.25, 0.5, 0.75, 1.0};
    double y[5] = {std::pow(0.0, p), std::exp2(-2.0 * p), std::exp2(-p), std::pow(0.75, p), 1.0};
    for (double& v : y) {
        v = v < 0.0 ? 0.0 : std::floor(std::min(v, 1.0) * 10000.0 + 0.5) / 10000.0;
    }
    tavik_primaries_curve_lut8(x, y, table);
}

void range_table(const tavik_primaries_range& range, uint8_t* table) {
    const double a = std::round(range.in_min * 255.0);
    const double b = std::round(range.in_max * 255.0);
    const double c = std::round(range.out_min * 255.0);
    const double d = std::round(range.out_max * 255.0);
    for (int i = 0; i < 256; ++i) {
        if (a == b) {
            table[i] = static_cast<uint8_t>(i >= a ? d : c);
        } else {
            table[i] = clamp_code(std::trunc(c + (i - a) * (d - c) / (b - a)));
        }
    }
}

void widen_table(const uint8_t* table, uint16_t* wide) {
    for (int j = 0; j < kTable16; ++j) {
        const double x = std::min(j / 257.0, 255.0);
        const int n = static_cast<int>(x);
        const double value = n < 255 ? table[n] + (x - n) * (table[n + 1] - table[n]) : table[255];
        wide[j] = static_cast<uint16_t>(std::round(std::clamp(value, 0.0, 255.0) * 257.0));
    }
}

int round_code(double v) { return static_cast<int>(std::clamp(std::round(v), 0.0, 255.0)); }

double interpolated(const uint8_t* table, double v) {
    v = std::clamp(v, 0.0, 255.0);
    const int n = static_cast<int>(v);
    return n < 255 ? table[n] + (v - n) * (table[n + 1] - table[n]) : table[255];
}

struct Rgb {
    double r, g, b;
};

// Y', Cb, Cr rows of the weights of r, g, b; then the luma scale and the
// weights of Cr in R, Cb and Cr in G, Cb in B. Adding a negated product
// rounds as subtracting the product does.
constexpr double kForward[9] = {65.481, 128.553, 24.966, -37.797, -74.203, 112.0, 112.0, -93.786, -18.214};
constexpr double kInverse[5] = {1.164384, 1.596027, -0.391762, -0.812968, 2.017232};

// The 8-bit studio-range Y'CbCr coordinates of normalised RGB.
Rgb ycbcr(double r, double g, double b) {
    return {16.0 + kForward[0] * r + kForward[1] * g + kForward[2] * b,
            128.0 + kForward[3] * r + kForward[4] * g + kForward[5] * b,
            128.0 + kForward[6] * r + kForward[7] * g + kForward[8] * b};
}

Rgb rgb(double y, double cb, double cr) {
    const double l = (y - 16.0) * kInverse[0];
    return {l + kInverse[1] * (cr - 128.0), l + kInverse[2] * (cb - 128.0) + kInverse[3] * (cr - 128.0),
            l + kInverse[4] * (cb - 128.0)};
}

} // namespace

extern "C" {

int tavik_primaries_validate(const tavik_primaries_parameters* block) {
    if (block == nullptr || block->gamma_mode < 0 || block->gamma_mode > 2) {
        return 1;
    }
    for (int c = 0; c < 3; ++c) {
        const tavik_primaries_range& r = block->ranges[c];
        if (!unit(r.in_min) || !unit(r.in_max) || !unit(r.out_min) || !unit(r.out_max) ||
            !std::isfinite(block->gamma[c]) || block->gamma[c] < 0.1 || block->gamma[c] > 10.0 ||
            !std::isfinite(block->offset[c]) || std::fabs(block->offset[c]) > 1.0) {
            return 1;
        }
    }
    return 0;
}

int tavik_primaries_is_identity(const tavik_primaries_parameters* block) {
    if (tavik_primaries_validate(block) != 0) {
        return 0;
    }
    for (int c = 0; c < 3; ++c) {
        const tavik_primaries_range& r = block->ranges[c];
        if (r.in_min != 0.0 || r.in_max != 1.0 || r.out_min != 0.0 || r.out_max != 1.0 || block->offset[c] != 0.0) {
            return 0;
        }
        const bool gamma_used = block->gamma_mode == 2 || (block->gamma_mode == 1 && c == 0);
        if (gamma_used && block->gamma[c] != 1.0) {
            return 0;
        }
    }
    return 1;
}

int tavik_primaries_curve_lut8(const double* x, const double* y, uint8_t* table) {
    if (x == nullptr || y == nullptr || table == nullptr) {
        return 1;
    }
    for (int k = 0; k < 5; ++k) {
        if (!unit(x[k]) || !std::isfinite(y[k]) || (k > 0 && x[k] <= x[k - 1])) {
            return 1;
        }
    }
    double m[5];
    second_derivatives(x, y, m);
    const int first = static_cast<int>(255.0 * x[0]);
    const int last = static_cast<int>(255.0 * x[4]);
    for (int j = 0; j < first; ++j) {
        table[j] = clamp_code(std::trunc(255.0 * y[0]));
    }
    for (int k = 0; k < 4; ++k) {
        const int e = static_cast<int>(255.0 * x[k]);
        const int end = std::min(static_cast<int>(255.0 * x[k + 1]), 255);
        const double h = x[k + 1] - x[k];
        const double s1 = (y[k + 1] - y[k]) / h - h * m[k] / 2.0 - h * (m[k + 1] - m[k]) / 6.0;
        for (int j = e; j <= end; ++j) {
            const double t = (j - e) / 255.0;
            const double v = y[k] + s1 * t + (m[k] / 2.0) * t * t + ((m[k + 1] - m[k]) / (6.0 * h)) * t * t * t;
            table[j] = clamp_code(std::trunc(255.0 * v));
        }
    }
    for (int j = last + 1; j < 256; ++j) {
        table[j] = clamp_code(std::trunc(255.0 * y[4]));
    }
    return 0;
}

tavik_primaries_plan* tavik_primaries_plan_new(const tavik_primaries_parameters* block, int want_16bit) {
    if (tavik_primaries_validate(block) != 0) {
        return nullptr;
    }
    auto* plan = new (std::nothrow) tavik_primaries_plan{};
    if (plan == nullptr) {
        return nullptr;
    }
    const bool all_unit_gamma = block->gamma[0] == 1.0 && block->gamma[1] == 1.0 && block->gamma[2] == 1.0;
    for (int c = 0; c < 3; ++c) {
        uint8_t curve[256];
        if (block->gamma_mode == 2 && !all_unit_gamma) {
            gamma_table(block->gamma[c], curve);
        } else {
            for (int i = 0; i < 256; ++i) {
                curve[i] = static_cast<uint8_t>(i);
            }
        }
        range_table(block->ranges[c], plan->pre8[c]);
        const double shift = block->offset[c] * 0.7 * 255.0;
        for (int i = 0; i < 256; ++i) {
            const double v = std::trunc(std::min(curve[i] + shift, 255.0));
            plan->post8[c][i] = static_cast<uint8_t>(v < 0.0 ? 0.0 : v);
        }
    }
    const double luma_power = 1.0 / block->gamma[0];
    for (int j = 0; j < 256; ++j) {
        const double base = (j / 255.0 - 0.5) + 0.5;
        if (base <= 0.0) {
            continue;
        }
        const double lifted = std::pow(base, luma_power);
        plan->luma8[j] = lifted >= 1.0 ? 255 : clamp_code(std::trunc(256.0 * lifted));
        plan->chroma8[j] = base >= 1.0 ? 255 : static_cast<uint8_t>(std::min(std::trunc(256.0 * base), 255.0));
    }
    plan->uniform_gamma = (block->gamma_mode == 1 && block->gamma[0] != 1.0) ? 1 : 0;
    if (want_16bit != 0) {
        plan->pre16 = new (std::nothrow) uint16_t[3 * kTable16];
        plan->post16 = new (std::nothrow) uint16_t[3 * kTable16];
        if (plan->pre16 == nullptr || plan->post16 == nullptr) {
            tavik_primaries_plan_free(plan);
            return nullptr;
        }
        for (int c = 0; c < 3; ++c) {
            widen_table(plan->pre8[c], plan->pre16 + c * kTable16);
            widen_table(plan->post8[c], plan->post16 + c * kTable16);
        }
        plan->is_16bit = 1;
    }
    return plan;
}

void tavik_primaries_plan_free(tavik_primaries_plan* plan) {
    if (plan != nullptr) {
        delete[] plan->pre16;
        delete[] plan->post16;
        delete plan;
    }
}

void tavik_primaries_ycbcr_weights(double* forward, double* inverse) {
    std::copy(std::begin(kForward), std::end(kForward), forward);
    std::copy(std::begin(kInverse), std::end(kInverse), inverse);
}

int tavik_primaries_plan_uniform_gamma(const tavik_primaries_plan* plan) {
    return plan != nullptr ? plan->uniform_gamma : 0;
}
const uint16_t* tavik_primaries_plan_pre16(const tavik_primaries_plan* plan) {
    return plan != nullptr ? plan->pre16 : nullptr;
}
const uint16_t* tavik_primaries_plan_post16(const tavik_primaries_plan* plan) {
    return plan != nullptr ? plan->post16 : nullptr;
}
const uint8_t* tavik_primaries_plan_luma8(const tavik_primaries_plan* plan) {
    return plan != nullptr ? plan->luma8 : nullptr;
}
const uint8_t* tavik_primaries_plan_chroma8(const tavik_primaries_plan* plan) {
    return plan != nullptr ? plan->chroma8 : nullptr;
}

int tavik_primaries_apply_rgba8(uint8_t* pixels, int width, int rows, int stride, const tavik_primaries_plan* plan) {
    if (plan == nullptr || !tavik::module::rgba_args_ok(pixels, width, rows, stride)) {
        return 1;
    }
    for (int y = 0; y < rows; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            int r = plan->pre8[0][p[0]];
            int g = plan->pre8[1][p[1]];
            int b = plan->pre8[2][p[2]];
            if (plan->uniform_gamma != 0) {
                const Rgb v = ycbcr(r / 255.0, g / 255.0, b / 255.0);
                const Rgb out = rgb(plan->luma8[round_code(v.r)], plan->chroma8[round_code(v.g)],
                                    plan->chroma8[round_code(v.b)]);
                r = round_code(out.r);
                g = round_code(out.g);
                b = round_code(out.b);
            }
            p[0] = plan->post8[0][r];
            p[1] = plan->post8[1][g];
            p[2] = plan->post8[2][b];
        }
    }
    return 0;
}

int tavik_primaries_apply_rgba16(uint16_t* pixels, int width, int rows, int stride,
                                 const tavik_primaries_plan* plan) {
    if (plan == nullptr || plan->pre16 == nullptr || plan->post16 == nullptr ||
        !tavik::module::rgba64_args_ok(pixels, width, rows, stride)) {
        return 1;
    }
    const uint16_t* pre[3] = {plan->pre16, plan->pre16 + kTable16, plan->pre16 + 2 * kTable16};
    const uint16_t* post[3] = {plan->post16, plan->post16 + kTable16, plan->post16 + 2 * kTable16};
    auto deep_code = [](double v) { return static_cast<int>(std::round(std::clamp(v, 0.0, 255.0) * 257.0)); };
    for (int y = 0; y < rows; ++y) {
        uint16_t* p = tavik::module::row64(pixels, stride, y);
        for (int x = 0; x < width; ++x, p += 4) {
            int r = pre[0][p[0]];
            int g = pre[1][p[1]];
            int b = pre[2][p[2]];
            if (plan->uniform_gamma != 0) {
                const Rgb v = ycbcr(r / 257.0 / 255.0, g / 257.0 / 255.0, b / 257.0 / 255.0);
                const Rgb out = rgb(interpolated(plan->luma8, v.r), interpolated(plan->chroma8, v.g),
                                    interpolated(plan->chroma8, v.b));
                r = deep_code(out.r);
                g = deep_code(out.g);
                b = deep_code(out.b);
            }
            p[0] = post[0][r];
            p[1] = post[1][g];
            p[2] = post[2][b];
        }
    }
    return 0;
}

int tavik_primaries_rgba(uint8_t* pixels, int width, int rows, int stride, const tavik_primaries_parameters* block) {
    if (tavik_primaries_validate(block) != 0) {
        return 1;
    }
    if (tavik_primaries_is_identity(block)) {
        return 0;
    }
    tavik_primaries_plan* plan = tavik_primaries_plan_new(block, 0);
    const int status = plan != nullptr ? tavik_primaries_apply_rgba8(pixels, width, rows, stride, plan) : 1;
    tavik_primaries_plan_free(plan);
    return status;
}

int tavik_primaries_rgba64(uint16_t* pixels, int width, int rows, int stride,
                           const tavik_primaries_parameters* block) {
    if (tavik_primaries_validate(block) != 0) {
        return 1;
    }
    if (tavik_primaries_is_identity(block)) {
        return 0;
    }
    tavik_primaries_plan* plan = tavik_primaries_plan_new(block, 1);
    const int status = plan != nullptr ? tavik_primaries_apply_rgba16(pixels, width, rows, stride, plan) : 1;
    tavik_primaries_plan_free(plan);
    return status;
}

} // extern "C"
