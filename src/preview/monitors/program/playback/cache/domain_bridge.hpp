#pragma once
// The few frame cache domain operations playback calls on the foreground
// window's shared memory cache, in one place.

#include <chrono>
#include <cstdint>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::metal_preview::program::playback::cache {

struct PlaybackLookup;

// Retries a busy memory cache until `limit` has passed.
PlaybackLookup lookup_frame_memory_within(state::app::AppState& state, std::uint64_t epoch, std::uint64_t revision,
                                          const mlt_engine::MltFrameCacheKey& key,
                                          std::chrono::steady_clock::duration limit);
// Nothing when the memory cache is busy.
void try_remove_frame_memory(state::app::AppState& state, const mlt_engine::MltFrameCacheKey& key);

}  // namespace tavik::commands::metal_preview::program::playback::cache
