#pragma once
// What the program playback commands and the start sequence share: where a
// playback is now, ending native playback, the one playback thread, and
// whether the native loop owns the program monitor.

#include <chrono>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "preview/playback_anchor.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}
namespace tavik::commands::metal_preview::program::playback::cache {
class PlaybackFrameCacheSlot;
}
namespace tavik::commands::metal_preview::program::playback::mlt_start {
class ProgramAudioService;
}

namespace tavik::commands::metal_preview::program::playback {

// start + rate × elapsed (frozen at a stall), never below 0 and never ahead
// of the last frame presented in the playback direction.
double current_anchor_position(const preview::TimelinePlaybackAnchor& anchor,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

struct StoppedPlayback {
    std::optional<double> position;
    std::optional<preview::TimelinePlaybackAnchor> anchor;
    Result<bool> audio = true;
};

// Blocking, under the start gate: empties the slot, unpublishes, takes the
// anchor out (the playback thread then parks) and pauses its program audio.
StoppedPlayback take_and_stop_audio(cache::PlaybackFrameCacheSlot& slot, preview::MetalPreviewState& preview,
                                    mlt_start::ProgramAudioService& audio);

// Starts "tavik-program-playback" once per application; "program playback
// thread spawn failed: …" when the system refuses.
Result<void> ensure_playback_thread(platform::AppHandle& app, const std::shared_ptr<preview::MetalPreviewState>& preview);

// Raises the calling thread's priority; a debug line when not permitted.
void configure_playback_thread_qos();

// An anchor of the scheduler's current playback epoch is in force.
bool native_loop_owns_program_surface(preview::MetalPreviewState& preview);

}  // namespace tavik::commands::metal_preview::program::playback
