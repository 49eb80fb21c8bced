#pragma once
// Readies the first frames after a start position before playback begins, so
// the first presents do not wait for MLT. Two ways: the GPU window renders
// the start frame and up to six more into the GPU-ready queue, keeping what
// an earlier run left there; the memory window protects the start frame and
// up to eight more in the shared memory cache, loads or renders the first
// few at once, hands the rest to disk prefetch and primes the decoder behind
// them. Every step first checks that its start is still the latest and gives
// up quietly (false) when it is not.
//
// Runs on a blocking thread (the prepare command's or the start sequence's).
//
//   auto ready = warm_startup_window(*cache, app, 2, start_secs, rate);
//   if (!ready) … error …; else if (!*ready) … superseded …

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "preview/monitors/program/playback/cache/frame_grid_location.hpp"
#include "preview/monitors/program/playback/cache/gpu_ready.hpp"
#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::playback::cache {

class PlaybackFrameCache;

// --- the GPU startup reserve switch ---

// TAVIK_GPU_STARTUP_RESERVE, read once per process: only the exact value
// "0" turns the GPU reserve off.
bool reserve_enabled();
// The same rule for a given value (none: the variable is unset).
bool reserve_enabled_value(const char* value);

// --- the startup reserve ---

struct StartupReserve {
    // None when the run reaches the end of the frame index range.
    std::optional<std::uint32_t> first_missing;
    std::set<std::uint32_t> retained;
    friend bool operator==(const StartupReserve&, const StartupReserve&) = default;
};

// The unbroken run of ready frames from `start` on in the playback
// direction (`start` itself need not be ready); everything beyond the first
// gap cannot be reached without a render and is not kept.
StartupReserve contiguous_startup_reserve(std::uint32_t start, bool forward, const std::set<std::uint32_t>& ready);

// --- pruning the GPU-ready queue ---

// What validation sees of a queued frame (a copy taken under the queue lock).
struct QueuedFrame {
    std::uint32_t frame_index = 0;
    mlt_engine::MltFrameCacheKey key;
    GpuRenderIdentity identity;
};

// True keeps the frame.
using QueuedFrameValidation = std::function<bool(const QueuedFrame&)>;

// Copies the queued frames under the lock, validates them without it, then
// removes the rejected ones under the lock again, keeping the order of the
// rest. Frames queued while validating are kept.
void retain_validated(GpuReadyQueue& queue, const QueuedFrameValidation& keep);

// Drops the cache's queued frames that can no longer be presented from
// `frame_index` at `seconds`: past the end, outside the 24-frame window in
// the playback direction (except the first frame after a cut within three
// seconds, forward only), or whose content changed (a probe gives another key
// or fails).
void prune_gpu_ready(PlaybackFrameCache& cache, std::uint32_t frame_index, bool forward, double seconds);

// --- the startup window ---

// N, the frames after the start frame the memory window holds: at most 8,
// and the whole window stays within 1 GiB of frame bytes.
std::uint32_t memory_window_size(OutputSize size);

// `startup_render_count`: negative renders nothing at once (everything goes
// to disk prefetch, no GPU reserve); 0 or more allows the GPU reserve (one
// frame for 0, seven otherwise) and loads or renders min(count, N) + 1
// memory window frames at once. True: the window is ready; false: the
// start was superseded. Failures are PlaybackErrors.
std::expected<bool, TavikError> warm_startup_window(PlaybackFrameCache& cache, platform::AppHandle& app,
                                                    std::int32_t startup_render_count, double start_secs,
                                                    double rate);

// While the cache's render prefetch runs, its start token is the slot's
// latest and the foreground window's epoch and revision are the cache's.
bool startup_is_current(PlaybackFrameCache& cache, platform::AppHandle& app);

// --- the same over given services (tests give fakes) ---

class StartupServices;

// One frame of the memory window.
struct WindowEntry {
    double seconds = 0;
    std::uint32_t frame_index = 0;
    mlt_engine::MltFrameCacheKey key;
};

std::expected<bool, TavikError> warm_startup_window_with(PlaybackFrameCache& cache, StartupServices& services,
                                                         std::int32_t startup_render_count, double start_secs,
                                                         double rate);
bool startup_is_current_with(PlaybackFrameCache& cache, StartupServices& services);

// (lowest, highest) frame of the run of entries the memory cache holds,
// from the first entry on and without a gap of two or more frames.
std::pair<std::uint32_t, std::uint32_t> resident_window(PlaybackFrameCache& cache, StartupServices& services,
                                                        std::uint32_t first_index,
                                                        const std::vector<WindowEntry>& entries);

}  // namespace tavik::commands::metal_preview::program::playback::cache
