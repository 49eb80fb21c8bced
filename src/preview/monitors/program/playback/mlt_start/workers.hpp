#pragma once
// The blocking workers of a start: the frame cache for the start (reused
// from the slot or built, then warmed), the audio stage that begins the
// program audio replacement, and the two commit workers that hand over to
// the slot's commit transactions and wake the playback thread.
//
// All of them run on the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "preview/monitors/program/playback/cache/start_commit.hpp"
#include "preview/monitors/program/playback/mlt_start/prepared.hpp"
#include "base/error.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::program::playback::cache {
class PlaybackFrameCache;
}

namespace tavik::commands::metal_preview::program::playback::mlt_start {

// Begins the replacement at `start_secs` and then completes `completion`,
// whatever the outcome.
Result<void> begin_audio_replacement(const AudioReplacementRequest& request, double start_secs,
                                     const std::shared_ptr<StageCompletion>& completion);

struct FrameCacheJob {
    std::string sequence_id;
    std::uint64_t revision = 0;
    std::uint64_t start_token = 0;
    bool effects = false;
    bool pregrade = false;
    std::uint8_t preview_divisor = 1;
    double start_position = 0;
    double rate = 1;
};

// The slot's prepared cache when it is reusable for the job (its output size
// refreshed), otherwise a new one; then its startup window warmed. Null when
// warming refused (the start was superseded).
Result<std::unique_ptr<cache::PlaybackFrameCache>> prepare_frame_cache(platform::AppHandle& app,
                                                                       preview::MetalPreviewState& preview,
                                                                       const FrameCacheJob& job);

// TAVIK_HTML_NO_STARTUP_PREROLL set to any value (empty too) turns the HTML
// pages' startup preparation off.
bool html_startup_preroll_enabled_value(const char* value);

// Asks the program overlay to ready its HTML pages for the start frame;
// a warning when they are not ready in time.
void prepare_html_startup(preview::MetalPreviewState& preview, double frame_secs, double step_secs);

// Wakes the playback thread once a commit wrote its anchor.
void wake_playback_thread(preview::MetalPreviewState& preview);

Result<cache::CommitOutcome> audio_commit(cache::PlaybackFrameCacheSlot& slot, preview::MetalPreviewState& preview,
                                          std::uint64_t start_token, PreparedMltPlayback& prepared,
                                          cache::AnchorRequest anchor);

// Stops an earlier start's program audio through the program audio service.
class ServiceAudioStopper final : public cache::PreviousAudioStopper {
public:
    explicit ServiceAudioStopper(std::shared_ptr<ProgramAudioService> service) : service_(std::move(service)) {}
    Result<bool> stop_transaction(const std::string& sequence_id, std::uint64_t revision,
                                  std::uint64_t previous_token, bool proxy, bool effects,
                                  std::uint64_t new_token) override;

private:
    std::shared_ptr<ProgramAudioService> service_;
};

Result<cache::CommitOutcome> non_audio_commit(cache::PlaybackFrameCacheSlot& slot, preview::MetalPreviewState& preview,
                                              std::uint64_t start_token,
                                              std::optional<preview::TimelinePlaybackAnchor> previous,
                                              cache::AnchorRequest anchor, cache::PreviousAudioStopper& stopper);

}  // namespace tavik::commands::metal_preview::program::playback::mlt_start
