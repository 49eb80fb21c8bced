#include "de_esser.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <new>

namespace {

constexpr int kMaxChannels = 64;
constexpr double kSmallestNormal = 2.2250738585072014e-308;

struct BandState {
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
};

} // namespace

struct tavik_de_esser_context {
    BandState bands[kMaxChannels];
    double envelope = 0.0;
    double frequency = 0.0;
    double q = 0.0;
    int rate = 0;
    int channels = 0;
};

extern "C" {

tavik_de_esser_context* tavik_de_esser_context_new() { return new (std::nothrow) tavik_de_esser_context{}; }

void tavik_de_esser_context_free(tavik_de_esser_context* context) { delete context; }

void tavik_de_esser_context_reset(tavik_de_esser_context* context) {
    if (context == nullptr) {
        return;
    }
    std::fill(std::begin(context->bands), std::end(context->bands), BandState{});
    context->envelope = 0.0;
}

int tavik_de_esser_validate(const tavik_de_esser_parameters* p, int rate, int channels) {
    if (p == nullptr || rate <= 0 || channels < 1 || channels > kMaxChannels || !std::isfinite(p->frequency) ||
        !std::isfinite(p->q) || !std::isfinite(p->reduction) || !std::isfinite(p->threshold)) {
        return 1;
    }
    const bool valid = p->frequency >= 20.0 && p->frequency <= 0.45 * rate && p->q >= 0.5 && p->q <= 10.0 &&
                       p->reduction >= 0.0 && p->reduction <= 24.0 && p->threshold >= -60.0 && p->threshold <= 0.0;
    return valid ? 0 : 1;
}

int tavik_de_esser_process_f32le(tavik_de_esser_context* context, float* samples, int sample_count, int channels,
                                 int rate, const tavik_de_esser_parameters* p) {
    if (context == nullptr || samples == nullptr || sample_count < 1 || tavik_de_esser_validate(p, rate, channels) != 0) {
        return 1;
    }
    if (p->reduction == 0.0) {
        return 0;
    }
    if (rate != context->rate || channels != context->channels || p->frequency != context->frequency ||
        p->q != context->q) {
        tavik_de_esser_context_reset(context);
        context->rate = rate;
        context->channels = channels;
        context->frequency = p->frequency;
        context->q = p->q;
    }
    const double omega = 2.0 * M_PI * p->frequency / rate;
    const double alpha = std::sin(omega) / (2.0 * p->q);
    const double cos2 = 2.0 * std::cos(omega);
    const double norm = 1.0 + alpha;
    const double attack = std::exp(-1.0 / (0.001 * rate));
    const double release = std::exp(-1.0 / (0.05 * rate));
    double envelope = context->envelope;
    double band[kMaxChannels];
    for (int i = 0; i < sample_count; ++i) {
        float* frame = samples + static_cast<ptrdiff_t>(i) * channels;
        double loudest = 0.0;
        for (int c = 0; c < channels; ++c) {
            if (!std::isfinite(frame[c])) {
                frame[c] = 0.0f;
            }
            const double x = frame[c];
            BandState& s = context->bands[c];
            const double y = (alpha * x - alpha * s.x2 + cos2 * s.y1 - (1.0 - alpha) * s.y2) / norm;
            s.x2 = s.x1;
            s.x1 = x;
            s.y2 = s.y1;
            s.y1 = y;
            band[c] = y;
            loudest = std::max(loudest, std::abs(y));
        }
        const double wanted =
            loudest <= kSmallestNormal
                ? 0.0
                : std::min(p->reduction, std::max(20.0 * std::log10(loudest) - p->threshold, 0.0));
        const double c = envelope < wanted ? attack : release;
        envelope = envelope * c + wanted * (1.0 - c);
        const double amount = 1.0 - std::pow(10.0, -envelope / 20.0);
        for (int ch = 0; ch < channels; ++ch) {
            const double out = frame[ch] - amount * band[ch];
            frame[ch] = std::isfinite(out) ? static_cast<float>(out) : 0.0f;
        }
    }
    context->envelope = envelope;
    return 0;
}

} // extern "C"
