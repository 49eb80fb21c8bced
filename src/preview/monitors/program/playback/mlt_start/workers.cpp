#include "preview/monitors/program/playback/mlt_start/workers.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/playback/cache/frame_grid_location.hpp"
#include "preview/monitors/program/playback/cache/slot.hpp"
#include "preview/monitors/program/playback/cache/startup_window.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scrub_diag.hpp"

namespace tavik::commands::metal_preview::program::playback::mlt_start {

namespace {
// The memory window renders the start frame and two more before a start.
constexpr std::int32_t kStartupRenderCount = 2;
}  // namespace

Result<void> begin_audio_replacement(const AudioReplacementRequest& request, double start_secs,
                                     const std::shared_ptr<StageCompletion>& completion) {
    struct Complete {
        const std::shared_ptr<StageCompletion>& completion;
        ~Complete() {
            if (completion) completion->complete();
        }
    } complete{completion};
    return request.service->begin_replacement(request, start_secs);
}

bool html_startup_preroll_enabled_value(const char* value) { return value == nullptr; }

void prepare_html_startup(preview::MetalPreviewState& preview, double frame_secs, double step_secs) {
    if (!html_startup_preroll_enabled_value(std::getenv("TAVIK_HTML_NO_STARTUP_PREROLL"))) return;
    if (!preview.program_overlay().prepare_start(frame_secs, step_secs)) {
        spdlog::warn("HTML startup reserve not ready within preparation budget start_secs={}", frame_secs);
    }
}

Result<std::unique_ptr<cache::PlaybackFrameCache>> prepare_frame_cache(platform::AppHandle& app,
                                                                       preview::MetalPreviewState& preview,
                                                                       const FrameCacheJob& job) {
    const auto began = std::chrono::steady_clock::now();
    std::unique_ptr<cache::PlaybackFrameCache> prepared;
    if (auto slot = app.managed().get<cache::PlaybackFrameCacheSlot>()) {
        cache::ReuseRequest reuse{&app,        job.sequence_id,      job.revision, job.effects,
                                  job.pregrade, job.preview_divisor, job.start_token};
        prepared = slot->take_reusable(reuse);
    }
    if (prepared) {
        prepared->refresh_output_size(app);
    } else {
        cache::PrepareFlags flags;
        flags.preview_divisor = job.preview_divisor;
        auto built = cache::PlaybackFrameCache::prepare_inner(app, job.sequence_id, job.revision, job.start_token,
                                                              job.effects, job.pregrade, flags);
        if (!built) return std::unexpected(built.error());
        prepared = std::move(*built);
    }
    if (preview::scrub_diag_enabled()) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        preview::scrub_diag::write_diagnostic(fmt::format("startup_cache prepared ms={:.1f}", ms));
    }
    auto warmed = cache::warm_startup_window(*prepared, app, kStartupRenderCount, job.start_position, job.rate);
    if (!warmed) return std::unexpected(warmed.error());
    if (!*warmed) return std::unique_ptr<cache::PlaybackFrameCache>{};
    const mlt_engine::MltFrameGrid& grid = prepared->frame_grid();
    auto frame = cache::playback_frame_at(grid, job.start_position);
    if (!frame) return std::unexpected(frame.error());
    const double den_over_num = static_cast<double>(grid.fps_den) / static_cast<double>(grid.fps_num);
    prepare_html_startup(preview, static_cast<double>(*frame) * den_over_num, job.rate * den_over_num);
    return prepared;
}

void wake_playback_thread(preview::MetalPreviewState& preview) { preview.playback_anchor().notify_one(); }

Result<cache::CommitOutcome> audio_commit(cache::PlaybackFrameCacheSlot& slot, preview::MetalPreviewState& preview,
                                          std::uint64_t start_token, PreparedMltPlayback& prepared,
                                          cache::AnchorRequest anchor) {
    auto outcome = cache::commit_start_transaction(slot, preview, start_token, prepared, std::move(anchor));
    if (!outcome) return outcome;
    switch (*outcome) {
    case cache::CommitOutcome::Committed:
        wake_playback_thread(preview);
        return cache::CommitOutcome::Committed;
    case cache::CommitOutcome::Superseded:
        if (auto finished = prepared.finish_audio_now(false); !finished) return std::unexpected(finished.error());
        return cache::CommitOutcome::Superseded;
    case cache::CommitOutcome::NotWritten:
        break;
    }
    return cache::CommitOutcome::NotWritten;
}

Result<bool> ServiceAudioStopper::stop_transaction(const std::string& sequence_id, std::uint64_t revision,
                                                   std::uint64_t previous_token, bool proxy, bool effects,
                                                   std::uint64_t new_token) {
    return service_->stop(ProgramAudioGraph{sequence_id, revision, proxy, effects}, previous_token, new_token);
}

Result<cache::CommitOutcome> non_audio_commit(cache::PlaybackFrameCacheSlot& slot, preview::MetalPreviewState& preview,
                                              std::uint64_t start_token,
                                              std::optional<preview::TimelinePlaybackAnchor> previous,
                                              cache::AnchorRequest anchor, cache::PreviousAudioStopper& stopper) {
    auto outcome = cache::commit_published_start_transaction(slot, preview, start_token, std::move(anchor),
                                                             std::move(previous), stopper);
    if (outcome && *outcome == cache::CommitOutcome::Committed) wake_playback_thread(preview);
    return outcome;
}

}  // namespace tavik::commands::metal_preview::program::playback::mlt_start
