#include <algorithm>
#include <array>
#include <cmath>

#include "effect_filters/color_filters/curves.hpp"
#include "preview/program_color_grade.hpp"
#include "types/spatial/color_parts.hpp"

namespace tavik::preview {

namespace {

constexpr std::size_t kWidth = ProgramColorGrade::kLutWidth;

double four_decimals(double v) { return std::trunc(v * 10000 + 0.5) / 10000; }

}  // namespace

std::expected<void, UnsupportedGrade> write_curve_row(std::span<float> curve_table, std::size_t row,
                                                      const types::Curve& curve, std::string_view name) {
    auto samples = mlt_engine::compiler::color_filters::sample_monotone_curve(curve, name, "GPU color preview");
    if (!samples) return std::unexpected(UnsupportedGrade{UnsupportedGrade::Kind::InvalidCurve, samples.error().message()});
    const std::size_t count = std::min(samples->size(), kWidth);
    for (std::size_t i = 0; i < count; ++i) curve_table[row * kWidth + i] = float((*samples)[i]);
    return {};
}

void write_tone_curve_row(std::span<float> curve_table, double highlights, double shadows, double whites,
                          double blacks) {
    constexpr std::size_t kPoints = 5;
    const std::array<double, kPoints> x{0, 0.25, 0.5, 0.75, 1};
    const std::array<double, kPoints> y{
        four_decimals(std::clamp(blacks * 0.0015, 0.0, 1.0)),
        four_decimals(std::clamp(shadows * 0.002 + 0.25 + blacks * 0.0008, 0.0, 1.0)),
        0.5,
        four_decimals(std::clamp(highlights * 0.002 + 0.75 + whites * 0.0008, 0.0, 1.0)),
        four_decimals(std::clamp(whites * 0.0015 + 1, 0.0, 1.0)),
    };

    // Natural cubic spline: second derivatives m, zero at both ends, from
    // the tridiagonal system over the inner points (Thomas algorithm).
    std::array<double, kPoints - 1> h{};
    for (std::size_t i = 0; i + 1 < kPoints; ++i) h[i] = x[i + 1] - x[i];
    std::array<double, kPoints> m{};
    std::array<double, kPoints> diag{}, upper{}, rhs{};
    for (std::size_t i = 1; i + 1 < kPoints; ++i) {
        diag[i] = 2 * (h[i - 1] + h[i]);
        upper[i] = h[i];
        rhs[i] = 6 * ((y[i + 1] - y[i]) / h[i] - (y[i] - y[i - 1]) / h[i - 1]);
    }
    for (std::size_t i = 2; i + 1 < kPoints; ++i) {
        const double w = h[i - 1] / diag[i - 1];
        diag[i] -= w * upper[i - 1];
        rhs[i] -= w * rhs[i - 1];
    }
    for (std::size_t i = kPoints - 2; i >= 1; --i) {
        m[i] = (rhs[i] - upper[i] * m[i + 1]) / diag[i];
    }

    for (std::size_t k = 0; k + 1 < kPoints; ++k) {
        const auto first = std::size_t(std::floor(x[k] * 255));
        const auto last = std::min<std::size_t>(std::size_t(std::floor(x[k + 1] * 255)), 255);
        const double b = (y[k + 1] - y[k]) / h[k] - h[k] * (2 * m[k] + m[k + 1]) / 6;
        const double c = m[k] / 2;
        const double d = (m[k + 1] - m[k]) / (6 * h[k]);
        for (std::size_t index = first; index <= last; ++index) {
            const double u = double(index - first) / 255;
            const double value = y[k] + u * (b + u * (c + u * d));
            const double code = std::clamp(std::trunc(value * 255), 0.0, 255.0);
            curve_table[index] = float(code / 255);
        }
    }
}

}  // namespace tavik::preview
