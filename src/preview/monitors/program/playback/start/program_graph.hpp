#pragma once
// The program graph a start plays: compiled in the program graph session
// for the foreground window's current revision, so that the program audio
// and the playback frames come from one graph.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::playback::start {

// Blocking. Compiles again while the window's revision moves during a
// compile (at most three attempts).
Result<std::uint64_t> ensure_start_program_graph(platform::AppHandle& app, std::string_view sequence_id, bool effects);

// Blocking: a sequence that is not found has no audible audio.
bool start_sequence_has_audible_audio(platform::AppHandle& app, std::string_view sequence_id);

}  // namespace tavik::commands::metal_preview::program::playback::start
