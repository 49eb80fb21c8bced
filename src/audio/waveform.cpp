#include "audio/waveform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "audio/waveform_peaks.hpp"

namespace tavik::commands::waveform {

using waveform_peaks::DECODE_RATE;
using waveform_peaks::sample_level;

StreamingPeaks::StreamingPeaks(std::uint32_t peak_count, std::uint64_t total)
    : peaks(static_cast<std::size_t>(std::min<std::uint64_t>(peak_count, total)), 0.0f),
      total_samples(total),
      samples_per_peak(total / std::max<std::uint64_t>(std::min<std::uint64_t>(peak_count, total), 1)),
      one_per_sample(peak_count >= total) {}

std::expected<void, mlt::MltError> StreamingPeaks::push(mlt::timeline::AudioChunk chunk) {
    if (chunk.channels != 1 || chunk.offset != next_sample || chunk.samples.size() != chunk.frames) {
        return std::unexpected(mlt::MltError(mlt::mlt_error_kind::InvalidAudioFrame{fmt::format(
            "non-contiguous waveform chunk start={} expected={} channels={} values={} samples={}", chunk.offset,
            next_sample, chunk.channels, chunk.samples.size(), chunk.frames)}));
    }
    for (float sample : chunk.samples) {
        const float level = sample_level(sample);
        if (one_per_sample) {
            if (next_sample < peaks.size()) peaks[next_sample] = std::max(peaks[next_sample], level);
        } else if (!peaks.empty()) {
            // Left-over samples of the integer division land in the last peak.
            auto index = std::min<std::uint64_t>(next_sample / std::max<std::uint64_t>(samples_per_peak, 1),
                                                 peaks.size() - 1);
            peaks[index] = std::max(peaks[index], level);
        }
        if (next_sample != std::numeric_limits<std::uint64_t>::max()) ++next_sample;
    }
    return {};
}

namespace {

std::uint64_t sample_at(double seconds) {
    const double v = std::round(seconds * DECODE_RATE);  // half away from zero
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

std::optional<WaveformPlan> plan_waveform(double source_in, double source_out, double duration,
                                          std::optional<std::uint32_t> max_peaks) {
    if (source_in >= duration) return std::nullopt;
    const double end = std::isnan(duration) ? source_out : std::min(source_out, duration);
    if (!(end - source_in > 0)) return std::nullopt;

    double wanted = std::ceil((end - source_in) * DEFAULT_PEAKS_PER_SECOND);
    wanted = std::clamp(wanted, 1.0, static_cast<double>(MAX_PEAKS));
    auto count = static_cast<std::uint32_t>(wanted);
    if (max_peaks) count = std::min(count, *max_peaks);
    count = std::max<std::uint32_t>(count, 1);

    const std::uint64_t first = sample_at(source_in);
    const std::uint64_t last = sample_at(end);
    if (first >= last) return std::nullopt;
    return WaveformPlan{source_in, end, count, first, last - first};
}

}  // namespace tavik::commands::waveform
