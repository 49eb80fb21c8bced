// The exact decode's time mapping: from the timeline's source time to the
// decoder time of the frame the presentation-time index says it means.

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "preview/monitors/program/scrub_fast.hpp"
#include "mlt_engine/thumbnail_timestamps_index.hpp"

namespace tavik::commands::metal_preview::program::scrub_fast {

namespace {

// Without a usable media rate the quarter-frame nudge and the frame
// tolerances assume 60 fps.
constexpr double kFallbackNudge = 1.0 / 240.0;
constexpr double kFallbackFrame = 1.0 / 60.0;
// Decoded timestamps this close past the asked time count as on time.
constexpr double kOnTime = 0.00001;

double frame_of(double rate) { return valid_rate(rate) ? 1.0 / rate : kFallbackFrame; }

struct OriginCache {
    std::mutex mutex;
    std::map<std::string, double> origins;  // guarded by mutex
};

OriginCache& origin_cache() {
    static OriginCache cache;
    return cache;
}

}  // namespace

DeltaVerdict sync_delta_verdict(double delta, double rate) {
    const double frame = frame_of(rate);
    return {!(-frame < delta && delta <= kOnTime), std::abs(delta) <= frame + kOnTime};
}

DeltaVerdict exact_delta_verdict(double delta, double rate) {
    const double frame = frame_of(rate);
    return {delta <= -frame || delta > kOnTime, std::isfinite(delta) && std::abs(delta) <= frame + kOnTime};
}

std::uint32_t target_milliseconds(double seconds) {
    const double scaled = std::round(seconds * 1000.0);  // halves away from zero
    if (!(scaled > 0) || !std::isfinite(scaled)) return 0;
    if (scaled >= 4294967295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(scaled);
}

std::size_t index_position(std::span<const std::uint32_t> entries, std::uint32_t target_ms) {
    const auto above = std::upper_bound(entries.begin(), entries.end(), target_ms);
    if (above == entries.begin()) return 0;
    return static_cast<std::size_t>(above - entries.begin()) - 1;
}

double mapped_av_time(const mlt_engine::PresentationTimeIndex& index, const DecodeRequest& request, double origin) {
    const std::vector<std::uint32_t>& entries = index.milliseconds();
    const double first = entries.front() / 1000.0;
    const std::size_t k = index_position(entries, target_milliseconds(request.source_time + first));
    const double nudge = valid_rate(request.frame_rate) ? 0.25 / request.frame_rate : kFallbackNudge;
    return origin + std::max(entries[k] / 1000.0 - first, 0.0) + nudge;
}

bool map_decode_time_cached(DecodeRequest& request) {
    const IndexHandle index = mlt_engine::ProbeScheduler::process().cached(request.path);
    if (!index) return false;
    const std::optional<double> origin = av_origin_cached(request.path);
    if (!origin) return false;
    request.decode_time = mapped_av_time(*index, request, *origin);
    return true;
}

std::optional<double> av_origin_cached(const std::string& path) {
    OriginCache& cache = origin_cache();
    std::lock_guard lock(cache.mutex);
    const auto found = cache.origins.find(path);
    if (found == cache.origins.end()) return std::nullopt;
    return found->second;
}

void store_av_origin(const std::string& path, double origin) {
    OriginCache& cache = origin_cache();
    std::lock_guard lock(cache.mutex);
    cache.origins[path] = std::max(origin, 0.0);
}

}  // namespace tavik::commands::metal_preview::program::scrub_fast
