#include "agent/tools/listen_spectrum.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numbers>
#include <utility>

namespace tavik::commands::agent_tools::listen_spectrum {

namespace {

// FFTW's planner (plan creation and destruction) is not thread-safe; its
// execution is. Every plan is made and destroyed under this lock.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The transform plan of one thread with the aligned buffers it was planned
// on, made once on the thread's first transform. Planned for an estimate,
// not by timing trial runs, so the same samples always give the same
// spectrum.
struct ThreadPlan {
    float* input = nullptr;
    fftwf_complex* output = nullptr;
    fftwf_plan plan = nullptr;

    ThreadPlan() {
        std::lock_guard lock(planner_mutex());
        input = fftwf_alloc_real(kFftSize);
        output = fftwf_alloc_complex(kBins);
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kFftSize), input, output, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    ~ThreadPlan() {
        std::lock_guard lock(planner_mutex());
        if (plan != nullptr) fftwf_destroy_plan(plan);
        fftwf_free(output);
        fftwf_free(input);
    }
    ThreadPlan(const ThreadPlan&) = delete;
    ThreadPlan& operator=(const ThreadPlan&) = delete;
};

ThreadPlan& thread_plan() {
    thread_local ThreadPlan plan;
    return plan;
}

double bin_width(double rate) { return rate / static_cast<double>(kFftSize); }

double one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

nlohmann::ordered_json optional_number(const std::optional<double>& value) {
    if (value && std::isfinite(*value)) return *value;
    return nullptr;
}

}  // namespace

const std::array<SpectrumBand, 8> kSpectrumBands = {{
    {"20-60 Hz", 20.0, 60.0},
    {"60-250 Hz", 60.0, 250.0},
    {"250-500 Hz", 250.0, 500.0},
    {"500 Hz-2 kHz", 500.0, 2000.0},
    {"2-4 kHz", 2000.0, 4000.0},
    {"4-6 kHz", 4000.0, 6000.0},
    {"6-12 kHz", 6000.0, 12000.0},
    {"12-24 kHz", 12000.0, std::numeric_limits<double>::infinity()},
}};

struct Fft::State {
    std::array<float, kFftSize> window{};
};

Fft::Fft() : state_(new State) {
    for (std::size_t n = 0; n < kFftSize; ++n) {
        state_->window[n] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(kFftSize)));
    }
    (void)thread_plan();
}

Fft::~Fft() { delete state_; }
Fft::Fft(Fft&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
Fft& Fft::operator=(Fft&& other) noexcept {
    if (this != &other) {
        delete state_;
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

std::span<const float> Fft::window() const { return state_->window; }

namespace {

// The loops of `power` over fixed counts with unaliased arguments, so that
// the compiler vectorises them without run-time checks.
void windowed(const float* __restrict source, const float* __restrict window, float* __restrict input) {
    for (std::size_t n = 0; n < kFftSize; ++n) input[n] = source[n] * window[n];
}

void powers(const float* __restrict spectrum, float* __restrict target) {
    constexpr float kScale = 1.0F / 512.0F;
    for (std::size_t k = 0; k < kBins - 1; ++k) {
        const float re = spectrum[2 * k] * kScale;
        const float im = spectrum[2 * k + 1] * kScale;
        target[k] = re * re + im * im;
    }
}

float bin_power(const fftwf_complex& x) {
    constexpr float kScale = 1.0F / 512.0F;
    const float re = x[0] * kScale;
    const float im = x[1] * kScale;
    return re * re + im * im;
}

}  // namespace

void Fft::power(std::span<const float> samples, std::span<float> out) {
    ThreadPlan& plan = thread_plan();
    if (samples.size() >= kFftSize) {
        windowed(samples.data(), state_->window.data(), plan.input);
    } else {
        const std::size_t taken = samples.size();
        for (std::size_t n = 0; n < taken; ++n) plan.input[n] = samples[n] * state_->window[n];
        std::fill(plan.input + taken, plan.input + kFftSize, 0.0F);
    }
    fftwf_execute(plan.plan);
    if (out.size() >= kBins) {
        powers(&plan.output[0][0], out.data());
        out[kBins - 1] = bin_power(plan.output[kBins - 1]);
        return;
    }
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = bin_power(plan.output[k]);
}

std::vector<RowBins> row_bins(double rate) {
    const double width = bin_width(rate);
    std::vector<RowBins> rows(kPictureRows);
    for (std::size_t r = 0; r < kPictureRows; ++r) {
        const double row = static_cast<double>(r);
        const double low_hz = 20.0 * std::pow(1200.0, (row - 0.5) / 255.0);
        const double high_hz = 20.0 * std::pow(1200.0, (row + 0.5) / 255.0);
        const auto lo = static_cast<std::int64_t>(std::round(low_hz / width));
        const auto hi = static_cast<std::int64_t>(std::round(high_hz / width));
        const std::int64_t end = std::clamp(hi, lo, std::max<std::int64_t>(lo, 1024));
        rows[r] = RowBins{static_cast<std::size_t>(std::max<std::int64_t>(lo, 0)),
                          static_cast<std::size_t>(std::max<std::int64_t>(end, 0))};
    }
    return rows;
}

void rows_from_power(std::span<const float> power, std::span<const RowBins> bins, std::span<float> out) {
    // 10·log10(x) as 10·log10(2)·log2(x): the same single-precision level
    // to within an ulp, at the cost of the faster logarithm.
    constexpr float kTenLog10Of2 = 3.01029995663981195F;
    const std::size_t rows = std::min(bins.size(), out.size());
    for (std::size_t r = 0; r < rows; ++r) {
        const RowBins row = bins[r];
        // Below about 800 Hz neighbouring rows share their bins.
        if (r > 0 && row.lo == bins[r - 1].lo && row.end == bins[r - 1].end) {
            out[r] = out[r - 1];
            continue;
        }
        if (row.end >= power.size()) {
            out[r] = -100.0F;
            continue;
        }
        float largest = power[row.lo];
        for (std::size_t k = row.lo + 1; k <= row.end; ++k) largest = std::max(largest, power[k]);
        out[r] = largest > 1e-10F ? kTenLog10Of2 * std::log2(largest) : -100.0F;
    }
}

std::vector<float> rows_from_power(std::span<const float> power, double rate) {
    std::vector<float> out(kPictureRows);
    const auto bins = row_bins(rate);
    rows_from_power(power, bins, out);
    return out;
}

std::optional<float> surrounding_median(std::span<const float> power, std::size_t peak) {
    if (power.empty()) return std::nullopt;
    const std::size_t first = std::max<std::size_t>(peak >= 32 ? peak - 32 : 0, 1);
    const std::size_t last = std::min(peak + 32, power.size() - 1);
    std::vector<float> around;
    around.reserve(64);
    for (std::size_t k = first; k <= last; ++k) {
        const std::size_t distance = k > peak ? k - peak : peak - k;
        if (distance > 4) around.push_back(power[k]);
    }
    if (around.empty()) return std::nullopt;
    const auto middle = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2);
    std::nth_element(around.begin(), middle, around.end(),
                     [](float a, float b) { return std::strong_order(a, b) < 0; });
    return *middle;
}

std::optional<double> dominant_hz(std::span<const float> power, double rate) {
    const double width = bin_width(rate);
    if (!(width > 0.0) || !std::isfinite(width)) return std::nullopt;
    const auto lowest = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(30.0 / width)), 1);
    if (power.size() < 2 || lowest > power.size() - 2) return std::nullopt;
    std::size_t peak = lowest;
    for (std::size_t k = lowest; k <= power.size() - 2; ++k) {
        if (power[k] >= power[peak]) peak = k;
    }
    const float top = power[peak];
    if (!(top > 1e-12F)) return std::nullopt;
    const auto median = surrounding_median(power, peak);
    if (median && static_cast<double>(top) < 100.0 * static_cast<double>(*median)) return std::nullopt;
    const auto ln = [&](std::size_t k) { return std::log(std::max(static_cast<double>(power[k]), 1e-20)); };
    const double a = ln(peak - 1);
    const double b = ln(peak);
    const double c = ln(peak + 1);
    const double d = a - 2.0 * b + c;
    const double offset = std::abs(d) > 1e-12 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
    return width * (static_cast<double>(peak) + offset);
}

std::optional<SpectrumSummary> summarize(std::span<const float> mean, std::optional<std::span<const float>> sounding,
                                         double rate) {
    if (mean.empty()) return std::nullopt;
    const double width = bin_width(rate);
    const auto frequency = [&](std::size_t k) { return static_cast<double>(k) * rate / static_cast<double>(kFftSize); };
    double total = 0.0;
    double weighted = 0.0;
    for (std::size_t k = 0; k < mean.size(); ++k) {
        if (frequency(k) < 20.0) continue;
        total += mean[k];
        weighted += frequency(k) * mean[k];
    }
    if (!(total > 1e-12)) return std::nullopt;
    (void)width;
    const auto band_sum = [&](std::span<const float> power, const SpectrumBand& band) {
        double sum = 0.0;
        for (std::size_t k = 0; k < power.size(); ++k) {
            const double f = frequency(k);
            if (f >= band.low_hz && f < band.high_hz) sum += power[k];
        }
        return sum;
    };
    const auto level = [](double sum) -> std::optional<double> {
        if (!(sum > 1e-12)) return std::nullopt;
        return one_decimal(10.0 * std::log10(sum / 3.0));
    };
    SpectrumSummary summary;
    if (auto hz = dominant_hz(mean, rate)) summary.dominant_hz = std::round(*hz);
    summary.centroid_hz = std::round(weighted / total);
    summary.bands.reserve(kSpectrumBands.size());
    for (const SpectrumBand& band : kSpectrumBands) {
        const double sum = band_sum(mean, band);
        BandShare share;
        share.band = band.label;
        share.share_pct = std::round(sum / total * 1000.0) / 10.0;
        share.level_dbfs = level(sum);
        if (sounding) share.sounding_level_dbfs = level(band_sum(*sounding, band));
        summary.bands.push_back(share);
    }
    return summary;
}

nlohmann::ordered_json to_json(const BandShare& share) {
    nlohmann::ordered_json out;
    out["band"] = std::string(share.band);
    out["share_pct"] = share.share_pct;
    out["level_dbfs"] = optional_number(share.level_dbfs);
    out["sounding_level_dbfs"] = optional_number(share.sounding_level_dbfs);
    return out;
}

nlohmann::ordered_json to_json(const SpectrumSummary& summary) {
    nlohmann::ordered_json out;
    out["dominant_hz"] = optional_number(summary.dominant_hz);
    out["centroid_hz"] = summary.centroid_hz;
    auto bands = nlohmann::ordered_json::array();
    for (const BandShare& share : summary.bands) bands.push_back(to_json(share));
    out["bands"] = std::move(bands);
    return out;
}

}  // namespace tavik::commands::agent_tools::listen_spectrum
