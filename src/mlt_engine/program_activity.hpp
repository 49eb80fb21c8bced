#pragma once
// What the program monitor is doing right now, for background media work
// that should step aside while it plays. The flags live with the rest of
// program playback's priority (commands/program_priority); media work reads
// them under these names.

#include <atomic>

#include "mlt_engine/program_priority.hpp"

namespace tavik::commands::proxy {

// Set while the program monitor does real-time work.
using program_priority::PROGRAM_REALTIME_ACTIVE;
// Set while program playback is intended or running.
using program_priority::PROGRAM_PLAYBACK_INTENT_ACTIVE;

// Either flag, each read with acquire ordering.
inline bool program_playback_active() { return program_priority::program_realtime_active(); }

}  // namespace tavik::commands::proxy
