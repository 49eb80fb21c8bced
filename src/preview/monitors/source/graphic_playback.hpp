#pragma once
// HTML graphics have no media stream for the Source render session to
// play, so they play by wall-clock time: a clock per graphic path notes
// where and when it started, and each pull renders the frame at the clock's
// position through the HTML engine. The pulled state has the Source render
// session's form, so the playback loop and the commands treat both alike.
//
//   graphic_playback::start(path, 1.0);   // the start position used, or none
//   auto state = graphic_playback::pull(path);   // position, at end, frame
//   graphic_playback::stop(path);         // where it stopped, at most the duration

#include <optional>
#include <string>

#include "mlt_engine/session/source_session.hpp"

namespace tavik::commands::metal_preview::source::graphic_playback {

using GraphicPull = mlt_engine::session::MltSourcePlaybackPull;

// Where a clock starts for `seconds`: the time itself inside the graphic
// (negative raised to 0); 0 at or past the duration or for NaN.
double start_position(double seconds, double duration);

// Reads the graphic's document; none when it cannot be read or is no HTML
// composition. Replaces any clock of the same path (paths compare by
// components).
std::optional<double> start(const std::string& path, double seconds);
bool is_playing(const std::string& path);
// The state at the clock's position now, capped at the duration (at end
// once the duration is reached), with the frame there when the engine drew
// one; none without a clock. Rendering happens outside the clocks' lock.
std::optional<GraphicPull> pull(const std::string& path);
// Removes the clock; its position then, capped at the duration.
std::optional<double> stop(const std::string& path);

}  // namespace tavik::commands::metal_preview::source::graphic_playback
