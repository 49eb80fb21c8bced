#include "preview/monitors/program/playback/ops.hpp"

#include <algorithm>
#include <cerrno>

#include <spdlog/spdlog.h>

#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/playback/cache/slot.hpp"
#include "preview/monitors/program/playback/mlt_start/program_audio.hpp"
#include "preview/monitors/program/playback/worker/app_host.hpp"
#include "preview/monitors/program/playback/worker/timer.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::metal_preview::program::playback {

double current_anchor_position(const preview::TimelinePlaybackAnchor& anchor,
                               std::chrono::steady_clock::time_point now) {
    using Seconds = std::chrono::duration<double>;
    double elapsed = Seconds(now - anchor.started_at).count();
    if (anchor.stalled_at) elapsed = std::max(0.0, elapsed - Seconds(now - *anchor.stalled_at).count());
    double position = std::max(0.0, anchor.start_secs + anchor.rate * elapsed);
    if (anchor.presented_secs) {
        position = anchor.rate >= 0 ? std::min(*anchor.presented_secs, position)
                                    : std::max(*anchor.presented_secs, position);
    }
    return position;
}

StoppedPlayback take_and_stop_audio(cache::PlaybackFrameCacheSlot& slot, preview::MetalPreviewState& preview,
                                    mlt_start::ProgramAudioService& audio) {
    {
        std::unique_ptr<cache::PlaybackFrameCache> dropped = slot.take();
        (void)slot.exchange_published_token(0);
    }
    std::optional<preview::TimelinePlaybackAnchor> anchor;
    preview::TimelinePlaybackAnchorCell& cell = preview.playback_anchor();
    {
        std::unique_lock held = cell.lock();
        if (!cell.poisoned(held)) anchor = std::exchange(cell.value(held), std::nullopt);
    }
    cell.notify_one();
    StoppedPlayback stopped;
    if (!anchor) return stopped;
    stopped.position = current_anchor_position(*anchor);
    if (anchor->revision) {
        stopped.audio = audio.pause(mlt_start::ProgramAudioGraph{anchor->sequence_id, *anchor->revision,
                                                                 anchor->proxy, anchor->audio_effects()});
    }
    stopped.anchor = std::move(anchor);
    return stopped;
}

Result<void> ensure_playback_thread(platform::AppHandle& app,
                                    const std::shared_ptr<preview::MetalPreviewState>& preview) {
    auto started = worker::ensure_timeline_playback_thread(app, preview);
    if (!started) {
        return std::unexpected(TavikError(
            error_kind::PlaybackError{"program playback thread spawn failed: " + started.error()}));
    }
    return {};
}

void configure_playback_thread_qos() {
    if (!worker::raise_playback_thread_priority()) {
        spdlog::debug("failed to set Program playback thread QoS: {}", errno);
    }
}

bool native_loop_owns_program_surface(preview::MetalPreviewState& preview) {
    std::optional<preview::TimelinePlaybackAnchor> anchor = preview.playback_anchor().copy();
    return anchor && anchor->mode_epoch == preview.scheduler().mode_epoch.load(std::memory_order_acquire);
}

}  // namespace tavik::commands::metal_preview::program::playback
