#include "agent/tools/listen_events.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace tavik::commands::agent_tools::listen_events {

namespace {

float block_level(double accumulator, std::uint32_t frames) {
    const double mean = accumulator / static_cast<double>(frames);
    return mean > 1e-12 ? static_cast<float>(10.0 * std::log10(mean)) : kSilentDb;
}

// A span counts once it covers two blocks (20 ms): a single loud block is a
// click, not an event.
constexpr std::size_t kLeastEventBlocks = 2;
// Quiet blocks after the last loud one before an event ends: short dips
// inside one sound do not split it.
constexpr std::size_t kHoldBlocks = 4;

}  // namespace

void Envelope::add_frame(float sum_of_squares, std::uint32_t channels, float magnitude) {
    accumulator += static_cast<double>(sum_of_squares / static_cast<float>(channels));
    block_peak = std::max(block_peak, magnitude);
    if (++frames < kBlockFrames) return;
    db.push_back(block_level(accumulator, frames));
    peak.push_back(block_peak);
    accumulator = 0.0;
    frames = 0;
    block_peak = 0.0F;
}

void Envelope::close_partial() {
    if (frames == 0) return;
    db.push_back(block_level(accumulator, frames));
    peak.push_back(block_peak);
    accumulator = 0.0;
    frames = 0;
    block_peak = 0.0F;
}

std::optional<float> percentile(std::span<const float> values) {
    if (values.empty()) return std::nullopt;
    std::vector<float> sorted(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::round(static_cast<double>(sorted.size() - 1) * 0.1));
    const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(sorted.begin(), at, sorted.end(), [](float a, float b) { return std::strong_order(a, b) < 0; });
    return *at;
}

std::vector<EventSpan> detect_events(std::span<const float> db) {
    std::vector<EventSpan> events;
    if (db.empty()) return events;
    const float max = *std::max_element(db.begin(), db.end());
    const float floor = percentile(db).value_or(kSilentDb);
    if (max < -60.0F) return events;
    if (max - floor < 8.0F) {
        // Little dynamics (a steady tone, a bed of noise): one event over
        // the part within 20 dB of the loudest block.
        const float loud = max - 20.0F;
        std::size_t first = db.size();
        std::size_t last = db.size();
        for (std::size_t i = 0; i < db.size(); ++i) {
            if (db[i] >= loud) {
                if (first == db.size()) first = i;
                last = i;
            }
        }
        if (first == db.size()) {
            events.push_back({0, 1});
        } else {
            events.push_back({first, last + 1});
        }
        return events;
    }
    const float threshold = std::max(floor + (max - floor) * 0.5F, max - 30.0F);
    const float release = threshold - 4.0F;
    bool open = false;
    std::size_t start = 0;
    std::size_t last = 0;
    const auto close = [&] {
        if (last + 1 - start >= kLeastEventBlocks) events.push_back({start, last + 1});
        open = false;
    };
    for (std::size_t i = 0; i < db.size(); ++i) {
        if (!open) {
            if (db[i] >= threshold) {
                open = true;
                start = last = i;
            }
        } else if (db[i] >= release) {
            last = i;
        } else if (i - last >= kHoldBlocks) {
            close();
        }
    }
    if (open) close();
    return events;
}

std::optional<double> power_mean_db(std::span<const float> db, std::span<const EventSpan> spans) {
    double sum = 0.0;
    std::size_t counted = 0;
    for (const EventSpan& span : spans) {
        const std::size_t end = std::min(span.end, db.size());
        for (std::size_t i = span.start; i < end; ++i) {
            sum += std::pow(10.0, static_cast<double>(db[i]) / 10.0);
            ++counted;
        }
    }
    if (counted == 0) return std::nullopt;
    const double mean = sum / static_cast<double>(counted);
    if (!std::isfinite(mean) || !(mean > 1e-12)) return std::nullopt;
    return 10.0 * std::log10(mean);
}

}  // namespace tavik::commands::agent_tools::listen_events
