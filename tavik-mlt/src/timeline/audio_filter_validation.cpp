#include "tavik-mlt/src/timeline/audio_filter_validation.hpp"

#include <algorithm>
#include <cmath>

#include "tavik-mlt/src/timeline/check_support.hpp"

namespace tavik::mlt::timeline {

namespace {

using check::within;

bool in_range(const audio_filter::ParametricEq& f, std::uint32_t) {
    return within(f.frequency, 0.0, 999999.0) && std::isnormal(f.q) && f.q > 0.0 &&
           f.q <= 99999.0 && within(f.gain, -900.0, 900.0);
}
bool in_range(const audio_filter::Compressor& f, std::uint32_t) {
    return within(f.threshold, 0.000976563, 1.0) && within(f.ratio, 1.0, 20.0) &&
           within(f.attack, 0.01, 2000.0) && within(f.release, 0.01, 9000.0);
}
bool in_range(const audio_filter::Limiter& f, std::uint32_t) {
    return within(f.ceiling, 0.0625, 1.0) && within(f.release, 1.0, 8000.0);
}
bool in_range(const audio_filter::Reverb& f, std::uint32_t) {
    return within(f.in_gain, 0.0, 1.0) && within(f.out_gain, 0.0, 1.0) &&
           within(f.delay_ms, 0.0, 90000.0) && within(f.decay, 0.0, 1.0);
}
bool in_range(const audio_filter::DeNoise& f, std::uint32_t) {
    return within(f.strength, 0.0, 1.0);
}
bool in_range(const audio_filter::DeEsser& f, std::uint32_t sample_rate) {
    const double highest = std::min(0.45 * sample_rate, 12000.0);
    return within(f.frequency, 2000.0, highest) && within(f.q, 0.5, 10.0) &&
           within(f.reduction, 0.0, 24.0) && within(f.threshold, -60.0, 0.0);
}
bool in_range(const audio_filter::Gate& f, std::uint32_t) {
    return within(f.threshold, 0.0, 1.0) && within(f.range, 0.0, 1.0) &&
           within(f.attack, 0.01, 9000.0) && within(f.release, 0.01, 9000.0);
}

}  // namespace

std::expected<void, MltError> validate_audio_filter(const AudioFilterSpec& filter,
                                                    std::uint32_t sample_rate,
                                                    std::string_view label) {
    const bool ok = std::visit([sample_rate](const auto& f) { return in_range(f, sample_rate); },
                               filter);
    if (!ok) return check::fail(check::labelled(label, "has parameters outside the pinned MLT ABI"));
    return {};
}

}  // namespace tavik::mlt::timeline
