#pragma once
// The playback frame-cache slot lives beside the playback frame cache; this
// name stays for the callers that reach it from the engine's side.

#include "commands/metal_preview/program/playback/cache/slot.hpp"

namespace tavik::mlt_engine {

using PlaybackFrameCacheSlot = commands::metal_preview::program::playback::cache::PlaybackFrameCacheSlot;
using PlaybackStartToken = commands::metal_preview::program::playback::cache::StartToken;
using commands::metal_preview::program::playback::cache::stop_program_playback_while_start_gated;

}  // namespace tavik::mlt_engine
