#include "media_embeddings/scene_changes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::scene_detect {

namespace {

// The frames are pulled in the background: they give way to playback.
constexpr std::uint8_t kSourceFrameMode = 1;

double luma_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    return 0.0722 * bytes[offset] + 0.7152 * bytes[offset + 1] + 0.2126 * bytes[offset + 2];
}

}  // namespace

double frame_change_score(const mlt::timeline::BgraFrame& a, const mlt::timeline::BgraFrame& b) {
    if (a.width != b.width || a.height != b.height) return 100.0;
    const std::uint64_t width = a.width;
    const std::uint64_t pixels = width * a.height;
    if (pixels == 0) return 0.0;
    const std::uint64_t step = std::max<std::uint64_t>(1, pixels / kComparedPixels);
    const std::uint64_t count = (pixels + step - 1) / step;
    const std::span<const std::uint8_t> first = a.bytes.bytes();
    const std::span<const std::uint8_t> second = b.bytes.bytes();
    double total = 0.0;
    std::uint64_t used = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t index = k * step;
        const std::uint64_t y = index / width;
        const std::uint64_t x = index % width;
        const std::uint64_t at_a = y * a.stride + 4 * x;
        const std::uint64_t at_b = y * b.stride + 4 * x;
        if (at_a + 2 >= first.size() || at_b + 2 >= second.size()) continue;
        total += std::abs(luma_at(first, at_a) - luma_at(second, at_b));
        ++used;
    }
    if (used == 0) return 0.0;
    return total / static_cast<double>(used) * 100.0 / 255.0;
}

double sampling_rate(double fps) {
    if (!(fps >= kLowestSamplingRate)) return kLowestSamplingRate;
    return std::min(fps, kHighestSamplingRate);
}

std::vector<double> sample_times(double source_in, double source_out, double rate) {
    const double length = source_out - source_in;
    const auto n = static_cast<std::size_t>(std::max(1.0, std::ceil(length * rate)));
    std::vector<double> times;
    times.reserve(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        times.push_back(std::min(source_in + static_cast<double>(i) / rate, source_out));
    }
    return times;
}

std::vector<double> thin_changes(const std::vector<double>& changes, double rate) {
    if (changes.size() < 2) return changes;
    const double spacing = 0.5 / rate;
    std::vector<double> kept{changes.front()};
    for (std::size_t i = 1; i < changes.size(); ++i) {
        if (changes[i] - kept.back() >= spacing) kept.push_back(changes[i]);
    }
    return kept;
}

runtime::Task<Result<std::vector<double>>> detect_scene_changes(mlt_engine::session::MltThumbnailClient client,
                                                                types::MediaItem item, double source_in,
                                                                double source_out, thumbnail_retry::RetryWindow retry) {
    // A NaN length goes on to the range check, which refuses it.
    if (source_out - source_in <= 0.0) co_return std::vector<double>{};
    if (!std::isfinite(source_in) || source_in < 0.0 || !std::isfinite(source_out)) {
        co_return std::unexpected(TavikError::edit_rejected("scene detection range must be finite and non-negative"));
    }
    const double rate = sampling_rate(item.media_info.fps);
    const std::vector<double> times = sample_times(source_in, source_out, rate);
    std::vector<double> changes;
    // Only the last frame of the batch before matters to the next batch.
    std::optional<mlt::timeline::BgraFrame> previous;
    for (std::size_t from = 0; from < times.size(); from += kFramesPerBatch) {
        const std::size_t to = std::min(times.size(), from + kFramesPerBatch);
        std::vector<double> batch(times.begin() + static_cast<std::ptrdiff_t>(from),
                                  times.begin() + static_cast<std::ptrdiff_t>(to));
        thumbnail_retry::Attempt attempt =
            co_await thumbnail_retry::retry_aborted(client, item, batch, std::nullopt, kSourceFrameMode, retry);
        if (!attempt) co_return std::unexpected(TavikError::internal("MLT scene worker failed: " + attempt.error()));
        if (!*attempt) {
            co_return std::unexpected(
                TavikError(error_kind::PlaybackError{"MLT scene frame render failed: " + attempt->error().message()}));
        }
        thumbnail_retry::Frames& frames = **attempt;
        for (std::size_t i = 0; i < frames.size() && i < batch.size(); ++i) {
            if (previous && frame_change_score(*previous, frames[i]) >= kChangeThreshold) changes.push_back(batch[i]);
            previous = std::move(frames[i]);
        }
    }
    co_return thin_changes(changes, rate);
}

}  // namespace tavik::commands::scene_detect

TAVIK_JSON_INSTANTIATE(tavik::commands::scene_detect::SceneDetectionParams);
