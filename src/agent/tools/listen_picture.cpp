#include "agent/tools/listen_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tavik::commands::agent_tools::listen_picture {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kBackground{14, 14, 18};
constexpr Rgb kGuideMinus20{48, 48, 56};
constexpr Rgb kGuideMinus1{90, 36, 36};
constexpr Rgb kLevelRed{235, 70, 60};
constexpr Rgb kLevelAmber{240, 180, 60};
constexpr Rgb kLevelGreen{90, 200, 130};
constexpr Rgb kTick{200, 200, 210};
constexpr Rgb kEventBar{60, 200, 230};

constexpr std::uint32_t kStripBottom = 63;
constexpr std::uint32_t kSpectrogramBottom = 321;  // picture row 0 (20 Hz)
constexpr std::array<std::uint32_t, 3> kFrequencyGuides{263, 180, 97};  // 100 Hz, 1 kHz, 10 kHz
constexpr std::uint32_t kTicksTop = 324, kTicksBottom = 328;
constexpr std::uint32_t kBarsTop = 331, kBarsBottom = 337;

// Quiet to loud.
constexpr std::array<std::array<double, 3>, 8> kPalette{{{0, 0, 4},
                                                         {40, 11, 84},
                                                         {101, 21, 110},
                                                         {159, 42, 99},
                                                         {212, 72, 66},
                                                         {245, 125, 21},
                                                         {250, 193, 39},
                                                         {252, 255, 164}}};

constexpr std::array<double, 10> kTickSteps{0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30};

class Canvas {
public:
    Canvas() : rgb_(std::size_t(kPictureWidth) * kPictureHeight * 3) {
        for (std::size_t i = 0; i < rgb_.size(); i += 3) {
            rgb_[i] = kBackground.r;
            rgb_[i + 1] = kBackground.g;
            rgb_[i + 2] = kBackground.b;
        }
    }
    void paint(std::uint32_t x, std::uint32_t y, Rgb c) {
        std::uint8_t* p = at(x, y);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void row(std::uint32_t y, Rgb c) {
        for (std::uint32_t x = 0; x < kPictureWidth; ++x) paint(x, y, c);
    }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return rgb_.data() + (std::size_t(y) * kPictureWidth + x) * 3; }
    std::vector<std::uint8_t> take() && { return std::move(rgb_); }

private:
    std::vector<std::uint8_t> rgb_;
};

// The values of a sequence of `count` that column x stands for: every
// column takes at least one.
std::pair<std::size_t, std::size_t> slice_of(std::uint32_t x, std::size_t count) {
    const std::size_t e = std::min(std::size_t(x) * count / kPictureWidth, count - 1);
    std::size_t f = std::min((std::size_t(x) + 1) * count / kPictureWidth, count);
    if (f <= e) f = e + 1;
    return {e, f};
}

std::uint8_t channel(double value) {
    const double rounded = std::round(value);
    return static_cast<std::uint8_t>(std::clamp(rounded, 0.0, 255.0));
}

Rgb palette_colour(double db) {
    const double t = std::clamp((db + 100.0) / 100.0, 0.0, 1.0);
    const double u = 7.0 * t;
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(u), 6);
    const double g = u - static_cast<double>(i);
    const auto& lo = kPalette[i];
    const auto& hi = kPalette[i + 1];
    return Rgb{channel(lo[0] + (hi[0] - lo[0]) * g), channel(lo[1] + (hi[1] - lo[1]) * g),
               channel(lo[2] + (hi[2] - lo[2]) * g)};
}

void draw_strip(Canvas& canvas, const std::vector<float>& envelope) {
    if (envelope.empty()) return;
    for (std::uint32_t x = 0; x < kPictureWidth; ++x) {
        const auto [e, f] = slice_of(x, envelope.size());
        double level = -std::numeric_limits<double>::infinity();
        for (std::size_t i = e; i < f; ++i) {
            if (envelope[i] > level) level = envelope[i];  // NaN never compares greater
        }
        const Rgb colour = level >= -1.0 ? kLevelRed : level > -6.0 ? kLevelAmber : kLevelGreen;
        const double q = std::clamp((level + 60.0) / 60.0, 0.0, 1.0);
        const auto top = static_cast<std::uint32_t>(std::round((1.0 - q) * kStripBottom));
        for (std::uint32_t y = top; y <= kStripBottom; ++y) canvas.paint(x, y, colour);
    }
}

void draw_spectrogram(Canvas& canvas, const SpectrogramColumns& columns) {
    if (columns.empty()) return;
    for (std::uint32_t x = 0; x < kPictureWidth; ++x) {
        const auto [e, f] = slice_of(x, columns.column_count());
        for (std::size_t j = 0; j < kSpectrogramRows; ++j) {
            double v = -100.0;
            for (std::size_t c = e; c < f; ++c) {
                const float cell = columns.column(c)[j];
                if (cell > v) v = cell;
            }
            canvas.paint(x, kSpectrogramBottom - static_cast<std::uint32_t>(j), palette_colour(v));
        }
    }
}

void draw_frequency_guides(Canvas& canvas) {
    for (std::uint32_t y : kFrequencyGuides) {
        for (std::uint32_t x = 0; x < kPictureWidth; ++x) {
            std::uint8_t* p = canvas.at(x, y);
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((unsigned(p[k]) + 119U + 1U) / 2U);
        }
    }
}

std::uint32_t column_at(double t, double seconds) {
    const double x = std::clamp(t / seconds * kPictureWidth, 0.0, double(kPictureWidth - 1));
    return static_cast<std::uint32_t>(x);  // NaN cannot reach here: both are finite, seconds > 0
}

void draw_ruler(Canvas& canvas, const Spectrogram& s) {
    if (!(s.seconds > 0) || !std::isfinite(s.seconds)) return;
    const double step = tick_step(s.seconds);
    // Ticks are counted, not summed, so no step drifts; past 960 ticks they
    // would only repaint columns already painted.
    const double last = std::min(std::floor((s.seconds + 1e-9) / step), 4.0 * kPictureWidth);
    for (double k = 0; k <= last; k += 1) {
        const double t = k * step;
        if (t > s.seconds + 1e-9) break;
        const std::uint32_t x = column_at(t, s.seconds);
        for (std::uint32_t y = kTicksTop; y <= kTicksBottom; ++y) canvas.paint(x, y, kTick);
    }
    for (const auto& [start, end] : s.spans) {
        if (!std::isfinite(start) || !std::isfinite(end)) continue;
        const std::uint32_t x0 = column_at(start, s.seconds);
        const std::uint32_t x1 = column_at(end, s.seconds);
        if (x0 > x1) continue;
        for (std::uint32_t x = x0; x <= x1; ++x) {
            for (std::uint32_t y = kBarsTop; y <= kBarsBottom; ++y) canvas.paint(x, y, kEventBar);
        }
    }
}

}  // namespace

double tick_step(double seconds) {
    for (double step : kTickSteps) {
        if (seconds / step <= 12.0) return step;
    }
    return 60.0;
}

RgbPicture render_spectrogram(const Spectrogram& s) {
    Canvas canvas;
    canvas.row(21, kGuideMinus20);
    canvas.row(1, kGuideMinus1);
    draw_strip(canvas, s.envelope);
    draw_spectrogram(canvas, s.columns);
    draw_frequency_guides(canvas);
    draw_ruler(canvas, s);
    return RgbPicture{kPictureWidth, kPictureHeight, std::move(canvas).take()};
}

}  // namespace tavik::commands::agent_tools::listen_picture
