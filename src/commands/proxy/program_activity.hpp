#pragma once
// What the program monitor is doing right now, for background media work
// that should step aside while it plays. The program monitor raises the
// flags; readers only look.

#include <atomic>

namespace tavik::commands::proxy {

// Set while the program monitor does real-time work.
extern std::atomic<bool> PROGRAM_REALTIME_ACTIVE;
// Set while program playback is intended or running.
extern std::atomic<bool> PROGRAM_PLAYBACK_INTENT_ACTIVE;

// Either flag, each read with acquire ordering.
bool program_playback_active();

}  // namespace tavik::commands::proxy
