#pragma once
// The playback frame-cache slot (slot.hpp) under the names the callers on
// the engine's side know it by.

#include "preview/monitors/program/playback/cache/slot.hpp"

namespace tavik::mlt_engine {

using PlaybackFrameCacheSlot = commands::metal_preview::program::playback::cache::PlaybackFrameCacheSlot;
using PlaybackStartToken = commands::metal_preview::program::playback::cache::StartToken;
using commands::metal_preview::program::playback::cache::stop_program_playback_while_start_gated;

}  // namespace tavik::mlt_engine
