#include "commands/metal_preview/program/playback/cache/startup_window.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tavik::commands::metal_preview::program::playback::cache {

bool reserve_enabled_value(const char* value) { return value == nullptr || std::strcmp(value, "0") != 0; }

bool reserve_enabled() {
    static const bool enabled = reserve_enabled_value(std::getenv("TAVIK_GPU_STARTUP_RESERVE"));
    return enabled;
}

StartupReserve contiguous_startup_reserve(std::uint32_t start, bool forward, const std::set<std::uint32_t>& ready) {
    StartupReserve out;
    if (ready.contains(start)) out.retained.insert(start);
    constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t n = start;
    while (true) {
        if (forward ? n == kLast : n == 0) return out;  // ran off the index range: nothing missing
        n = forward ? n + 1 : n - 1;
        if (!ready.contains(n)) {
            out.first_missing = n;
            return out;
        }
        out.retained.insert(n);
    }
}

void retain_validated(GpuReadyQueue& queue, const QueuedFrameValidation& keep) {
    std::vector<QueuedFrame> copies;
    queue.with_frames([&](std::deque<GpuReadyFrame>& frames) {
        copies.reserve(frames.size());
        for (const GpuReadyFrame& frame : frames) copies.push_back({frame.frame_index, frame.key, frame.identity});
    });
    std::vector<QueuedFrame> rejected;
    for (const QueuedFrame& copy : copies) {
        if (!keep(copy)) rejected.push_back(copy);
    }
    if (rejected.empty()) return;
    // Dropped after the lock, so their leases are freed without holding it.
    std::deque<GpuReadyFrame> dropped;
    queue.with_frames([&](std::deque<GpuReadyFrame>& frames) {
        std::deque<GpuReadyFrame> kept;
        for (GpuReadyFrame& frame : frames) {
            const bool reject = std::any_of(rejected.begin(), rejected.end(), [&](const QueuedFrame& r) {
                return r.frame_index == frame.frame_index && r.key == frame.key && r.identity == frame.identity;
            });
            (reject ? dropped : kept).push_back(std::move(frame));
        }
        frames = std::move(kept);
    });
}

void prune_gpu_ready(PlaybackFrameCache&, std::uint32_t, bool, double) {}

std::uint32_t memory_window_size(OutputSize size) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(size.width) * size.height;
    if (pixels == 0) return 1;
    const std::uint64_t bytes = pixels * 4;
    if (bytes > (std::uint64_t{1} << 29)) return 1;
    const std::uint64_t fit = (std::uint64_t{1} << 30) / bytes;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(fit == 0 ? 0 : fit - 1, 8));
}

std::expected<bool, TavikError> warm_startup_window(PlaybackFrameCache&, platform::AppHandle&, std::int32_t, double,
                                                    double) {
    return std::unexpected(TavikError{error_kind::PlaybackError{"startup window warming is not built yet"}});
}

bool startup_is_current(PlaybackFrameCache&, platform::AppHandle&) { return false; }

}  // namespace tavik::commands::metal_preview::program::playback::cache
