// De-noise core: minimum statistics over a smoothed power spectrum (the
// minimum rises slowly, the estimate falls fast and freezes under loud
// signal), over-subtraction with a floor, tonal protection, and a
// homomorphic minimum-phase filter so the output has little delay.
#include "de_noise.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

namespace {

constexpr int kMaxChannels = 64;
constexpr int kSize = 256;
constexpr int kBins = 129;
constexpr int kHop = 32;
constexpr int kTaps = 96;
constexpr double kTiny = 1e-20;

using Complex = std::complex<double>;

} // namespace

struct tavik_de_noise_context {
    // Each sample is written twice, at i and i + 256, so the last 256
    // samples of a channel always lie contiguously.
    double ring[kMaxChannels][2 * kSize];
    Complex spectra[kMaxChannels][kBins];
    double window[kSize];
    double current[kBins];
    double smoothed[kBins];
    double minimum[kBins];
    double noise[kBins];
    double raw_gain[kBins];
    double target_gain[kBins];
    double gain[kBins];
    double taps[kSize];
    Complex work[kSize];
    // The twiddles of each stage in the order the butterflies use them,
    // each stage's run built by the recurrence from its sine and cosine.
    Complex forward_twiddles[kSize];
    Complex inverse_twiddles[kSize];
    uint64_t counter;
    double energy;
    double transient_mix;
    int32_t ring_index;
    int32_t rate;
    int32_t channels;
    bool noise_initialised;
};

namespace {

// Stage `length` uses twiddles[length / 2 .. length - 1].
void build_twiddles(Complex* twiddles, bool inverse) {
    for (int length = 2; length <= kSize; length <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * M_PI / length;
        const Complex step(std::cos(angle), std::sin(angle));
        Complex twiddle(1.0, 0.0);
        for (int k = 0; k < length / 2; ++k) {
            twiddles[length / 2 + k] = twiddle;
            twiddle *= step;
        }
    }
}

// a * b without the library's infinity recovery: every value here is
// finite.
Complex multiply(const Complex& a, const Complex& b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The 256-point radix-2 FFT; the inverse scales by 1 / 256.
void transform(Complex* values, const Complex* twiddles, bool inverse) {
    for (int i = 1, j = 0; i < kSize; ++i) {
        int bit = kSize >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(values[i], values[j]);
    }
    for (int length = 2; length <= kSize; length <<= 1) {
        const Complex* stage = twiddles + length / 2;
        for (int start = 0; start < kSize; start += length) {
            for (int k = 0; k < length / 2; ++k) {
                const Complex even = values[start + k];
                const Complex odd = multiply(values[start + k + length / 2], stage[k]);
                values[start + k] = even + odd;
                values[start + k + length / 2] = even - odd;
            }
        }
    }
    if (inverse) {
        for (int i = 0; i < kSize; ++i) values[i] /= static_cast<double>(kSize);
    }
}

void clear(tavik_de_noise_context* c) {
    const int32_t rate = c->rate;
    const int32_t channels = c->channels;
    std::fill_n(&c->ring[0][0], kMaxChannels * 2 * kSize, 0.0);
    std::fill_n(&c->spectra[0][0], kMaxChannels * kBins, Complex());
    std::fill_n(c->current, kBins, 0.0);
    std::fill_n(c->smoothed, kBins, 0.0);
    std::fill_n(c->minimum, kBins, 0.0);
    std::fill_n(c->noise, kBins, 0.0);
    std::fill_n(c->raw_gain, kBins, 0.0);
    std::fill_n(c->target_gain, kBins, 0.0);
    std::fill_n(c->gain, kBins, 1.0);
    std::fill_n(c->taps, kSize, 0.0);
    c->taps[0] = 1.0;
    std::fill_n(c->work, kSize, Complex());
    c->counter = 0;
    c->energy = 0.0;
    c->transient_mix = 0.0;
    c->ring_index = 0;
    c->noise_initialised = false;
    c->rate = rate;
    c->channels = channels;
}

// 2.5 times the lower quartile of the smoothed power over bins m - 8..m + 8.
double quartile_level(const tavik_de_noise_context* c, int m) {
    double values[17];
    int count = 0;
    for (int k = std::max(m - 8, 0); k <= std::min(m + 8, kBins - 1); ++k) values[count++] = c->smoothed[k];
    if (count == 0) {
        return 2.5 * kTiny;
    }
    std::nth_element(values, values + count / 4, values + count);
    return 2.5 * values[count / 4];
}

struct Rates {
    double transient_decay;
    double energy_smoothing;
    double minimum_rise;
    double fall;
    double rise;
    double floor;
    double over_subtraction;
};

void analyse(tavik_de_noise_context* c, const Rates& r) {
    for (int k = 0; k < kBins; ++k) c->current[k] = 0.0;
    for (int ch = 0; ch < c->channels; ++ch) {
        for (int n = 0; n < kSize; ++n) {
            c->work[n] = Complex(c->ring[ch][c->ring_index + n] * c->window[n], 0.0);
        }
        transform(c->work, c->forward_twiddles, false);
        for (int k = 0; k < kBins; ++k) {
            c->spectra[ch][k] = c->work[k];
            c->current[k] = std::max(c->current[k], std::norm(c->work[k]) / 65536.0);
        }
    }
    for (int k = 0; k < kBins; ++k) c->current[k] = std::max(c->current[k], kTiny);

    if (!c->noise_initialised) {
        std::copy(c->current, c->current + kBins, c->smoothed);
        for (int m = 0; m < kBins; ++m) {
            c->noise[m] = c->minimum[m] = std::max(std::min(c->smoothed[m], quartile_level(c, m)), kTiny);
            c->gain[m] = 1.0;
        }
        c->noise_initialised = true;
    } else {
        for (int k = 0; k < kBins; ++k) c->smoothed[k] = 0.2 * c->current[k] + 0.8 * c->smoothed[k];
        for (int m = 0; m < kBins; ++m) {
            const double p = c->smoothed[m];
            c->minimum[m] = std::min(p, r.minimum_rise * c->minimum[m]);
            const double candidate = std::min(p, std::max(1.5 * c->minimum[m], quartile_level(c, m)));
            const double u = candidate < c->noise[m] ? 0.8 : (p > 6.0 * c->noise[m] ? 0.9999 : 0.99);
            c->noise[m] = std::min(p, std::max(u * c->noise[m] + (1.0 - u) * candidate, kTiny));
        }
    }

    for (int k = 0; k < kBins; ++k) {
        const double ratio = r.over_subtraction * c->noise[k] / std::max(c->smoothed[k], kTiny);
        c->raw_gain[k] = std::clamp(std::sqrt(std::max(1.0 - ratio, 0.0)), r.floor, 1.0);
    }
    for (int k = 0; k < kBins - 1; ++k) {
        const double before = k == 0 ? c->raw_gain[0] : c->raw_gain[k - 1];
        c->target_gain[k] = 0.25 * before + 0.5 * c->raw_gain[k] + 0.25 * c->raw_gain[k + 1];
    }
    c->target_gain[kBins - 1] = 0.25 * c->raw_gain[kBins - 2] + 0.75 * c->raw_gain[kBins - 1];
    // Tonal protection: a bin far above the noise keeps its level, and so do
    // its neighbours, tapering off.
    for (int m = 1; m < kBins - 1; ++m) {
        const double ratio = c->smoothed[m] / std::max(c->noise[m], kTiny);
        if (ratio <= 8.0) {
            continue;
        }
        const double x = c->raw_gain[m] + std::clamp((ratio - 8.0) / 24.0, 0.0, 1.0) * (1.0 - c->raw_gain[m]);
        for (int g = std::max(m - 2, 0); g <= std::min(m + 2, kBins - 1); ++g) {
            const double t = c->target_gain[g];
            c->target_gain[g] = std::max(t, t + (x - t) * (1.0 - std::abs(g - m) / 3.0));
        }
    }
    for (int k = 0; k < kBins; ++k) {
        const double coefficient = c->gain[k] > c->target_gain[k] ? r.fall : r.rise;
        c->gain[k] = std::clamp(coefficient * c->gain[k] + (1.0 - coefficient) * c->target_gain[k], r.floor, 1.0);
    }

    // The minimum-phase response of the gain curve, by folding its cepstrum.
    // The log spectrum is real and even, so its transforms are Hermitian:
    // the upper half mirrors the lower one.
    for (int k = 0; k < kBins; ++k) c->work[k] = Complex(std::log(std::max(c->gain[k], 1e-6)), 0.0);
    for (int k = kBins; k < kSize; ++k) c->work[k] = c->work[kSize - k];
    transform(c->work, c->inverse_twiddles, true);
    for (int k = 0; k < kSize; ++k) {
        const double real = c->work[k].real();
        c->work[k] = Complex(k == 0 || k == kSize / 2 ? real : (k < kSize / 2 ? 2.0 * real : 0.0), 0.0);
    }
    transform(c->work, c->forward_twiddles, false);
    for (int k = 0; k < kBins; ++k) {
        const double magnitude = std::exp(c->work[k].real());
        double sine = 0.0;
        double cosine = 0.0;
        sincos(c->work[k].imag(), &sine, &cosine);
        c->work[k] = Complex(magnitude * cosine, magnitude * sine);
    }
    for (int k = kBins; k < kSize; ++k) c->work[k] = std::conj(c->work[kSize - k]);
    transform(c->work, c->inverse_twiddles, true);
    for (int k = 0; k < kSize; ++k) c->taps[k] = c->work[k].real();
}

} // namespace

extern "C" {

tavik_de_noise_context* tavik_de_noise_context_new() {
    auto* c = new (std::nothrow) tavik_de_noise_context;
    if (c == nullptr) {
        return nullptr;
    }
    c->rate = 0;
    c->channels = 0;
    for (int n = 0; n < kSize; ++n) c->window[n] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (n + 0.5) / kSize);
    build_twiddles(c->forward_twiddles, false);
    build_twiddles(c->inverse_twiddles, true);
    clear(c);
    return c;
}

void tavik_de_noise_context_free(tavik_de_noise_context* context) { delete context; }

void tavik_de_noise_context_reset(tavik_de_noise_context* context) {
    if (context != nullptr) {
        clear(context);
    }
}

int tavik_de_noise_validate(const double* strength, int rate, int channels) {
    return strength != nullptr && std::isfinite(*strength) && *strength >= 0.0 && *strength <= 1.0 &&
                   rate >= 8000 && rate <= 384000 && channels >= 1 && channels <= kMaxChannels
               ? 0
               : 1;
}

int tavik_de_noise_process_f32le(tavik_de_noise_context* c, float* samples, int sample_count, int channels,
                                 int rate, const double* strength) {
    if (c == nullptr || samples == nullptr || sample_count < 1 ||
        tavik_de_noise_validate(strength, rate, channels) != 0) {
        return 1;
    }
    if (*strength == 0.0) {
        return 0;
    }
    if (rate != c->rate || channels != c->channels) {
        c->rate = rate;
        c->channels = channels;
        clear(c);
    }
    const double fr = static_cast<double>(rate);
    const Rates r{std::exp(-1.0 / (0.005 * fr)),
                  std::exp(-1.0 / (0.1 * fr)),
                  std::exp(73.68272297580947 / (3.0 * fr)),
                  std::exp(-32.0 / (0.03 * fr)),
                  std::exp(-32.0 / (0.005 * fr)),
                  std::pow(10.0, -18.0 * *strength / 20.0),
                  1.7 * *strength + 0.8};
    for (int i = 0; i < sample_count; ++i) {
        float* frame = samples + static_cast<size_t>(i) * channels;
        double input[kMaxChannels];
        double peak = 0.0;
        for (int ch = 0; ch < channels; ++ch) {
            if (!std::isfinite(frame[ch])) {
                frame[ch] = 0.0f;
            }
            input[ch] = frame[ch];
            c->ring[ch][c->ring_index] = input[ch];
            c->ring[ch][c->ring_index + kSize] = input[ch];
            peak = std::max(peak, input[ch] * input[ch]);
        }
        if (peak > 25.0 * c->energy && c->energy > kTiny) {
            c->transient_mix = 1.0;
        } else {
            c->transient_mix *= r.transient_decay;
        }
        c->energy = c->energy <= kTiny ? peak : (1.0 - r.energy_smoothing) * peak + r.energy_smoothing * c->energy;
        c->ring_index = (c->ring_index + 1) % kSize;
        ++c->counter;
        if (c->counter <= kSize - 1) {
            continue;
        }
        if (c->counter % kHop == 0) {
            analyse(c, r);
        }
        // The newest sample sits at ring_index + 255 of the doubled ring.
        for (int ch = 0; ch < channels; ++ch) {
            const double* newest = &c->ring[ch][c->ring_index + kSize - 1];
            // Four running sums keep the multiply-adds independent.
            double sums[4] = {0.0, 0.0, 0.0, 0.0};
            for (int m = 0; m < kTaps; m += 4) {
                for (int j = 0; j < 4; ++j) sums[j] += c->taps[m + j] * newest[-(m + j)];
            }
            const double y = (sums[0] + sums[1]) + (sums[2] + sums[3]);
            double out = y * (1.0 - c->transient_mix) + c->transient_mix * input[ch];
            if (!std::isfinite(out)) {
                out = 0.0;
            }
            frame[ch] = static_cast<float>(out);
        }
    }
    return 0;
}

} // extern "C"
