#include "preview/monitors/program/playback/cache/start_commit.hpp"

#include <cstdio>
#include <string>

#include <spdlog/spdlog.h>

#include "preview/monitors/program/playback/cache/cache_support.hpp"
#include "preview/metal_preview_state.hpp"
#include "types/export/settings.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

bool write_start_anchor(preview::MetalPreviewState& preview, const AnchorRequest& request) {
    preview::TimelinePlaybackAnchorCell& cell = preview.playback_anchor();
    {
        std::unique_lock held = cell.lock();
        if (cell.poisoned(held)) return false;
        std::optional<preview::TimelinePlaybackAnchor>& current = cell.value(held);
        const bool reanchor = current.has_value();
        const std::uint64_t epoch = preview.scheduler().renew_playback_epoch();
        preview.telemetry().reset(epoch);
        preview::TimelinePlaybackAnchor anchor;
        anchor.revision = request.revision;
        anchor.start_token = request.start_token;
        anchor.sequence_id = request.sequence_id;
        if (request.compare_split && *request.compare_split > 0 && *request.compare_split < 1) {
            anchor.compare_split = request.compare_split;
        }
        anchor.started_at = std::chrono::steady_clock::now();
        anchor.start_secs = request.start_position;
        anchor.rate = request.rate;
        anchor.mode_epoch = epoch;
        anchor.audio_clock = request.audio_clock;
        anchor.proxy = request.proxy;
        anchor.effects = request.effects;
        anchor.pre_grade = request.pregrade;
        anchor.preview_divisor = request.preview_divisor;
        anchor.request_id = request.request_id;
        current = std::move(anchor);
        std::fprintf(stderr, "[playback_anchor] t=%.3fs rate=%s reanchor=%s\n", request.start_position,
                     types::export_::plain_number_text(request.rate).c_str(), reanchor ? "true" : "false");
    }
    cell.notify_one();
    return true;
}

void restore_start_anchor(preview::MetalPreviewState& preview, StartToken token,
                          std::optional<preview::TimelinePlaybackAnchor> previous) {
    preview::TimelinePlaybackAnchorCell& cell = preview.playback_anchor();
    {
        std::unique_lock held = cell.lock();
        if (cell.poisoned(held)) return;
        std::optional<preview::TimelinePlaybackAnchor>& current = cell.value(held);
        // Another start's anchor is left alone.
        if (!current || current->start_token != std::optional<StartToken>(token)) return;
        if (previous) previous->mode_epoch = preview.scheduler().renew_playback_epoch();
        current = std::move(previous);
    }
    cell.notify_one();
}

std::optional<preview::TimelinePlaybackAnchor> current_anchor(preview::MetalPreviewState& preview) {
    return preview.playback_anchor().copy();
}

AnchorRollback::~AnchorRollback() {
    if (armed_) restore_start_anchor(*preview_, token_, std::move(previous_));
}

Result<CommitOutcome> commit_start_transaction(PlaybackFrameCacheSlot& slot, preview::MetalPreviewState& preview,
                                               StartToken token, AudioStartCommit& audio, AnchorRequest anchor) {
    PlaybackFrameCacheSlot::StartGuard gate = slot.lock_gate_blocking();
    if (!slot.is_latest(token)) return CommitOutcome::Superseded;
    const StartToken old_published = slot.exchange_published_token(0);
    if (auto activated = audio.activate_audio_now(); !activated) {
        (void)audio.finish_audio_now(false);
        (void)slot.exchange_published_token(old_published);
        return std::unexpected(activated.error());
    }
    if (!audio.has_audio_transaction() || !audio.wait_audio_started(kAudioStartBudget)) {
        spdlog::warn("MLT program audio did not start within budget; video clock starts anyway");
    }
    std::optional<preview::TimelinePlaybackAnchor> previous = current_anchor(preview);
    anchor.audio_clock = true;
    anchor.start_token = token;
    if (!write_start_anchor(preview, anchor)) {
        auto finished = audio.finish_audio_now(false);
        (void)slot.exchange_published_token(old_published);
        if (!finished) return std::unexpected(finished.error());
        return CommitOutcome::NotWritten;
    }
    Rollback rollback(preview, token, std::move(previous));
    if (auto finished = audio.finish_audio_now(true); !finished) {
        (void)audio.finish_audio_now(false);
        (void)slot.exchange_published_token(old_published);
        return std::unexpected(finished.error());  // the rollback restores the previous anchor
    }
    rollback.disarm();
    (void)slot.exchange_published_token(token);
    return CommitOutcome::Committed;
}

Result<CommitOutcome> commit_published_start_transaction(PlaybackFrameCacheSlot& slot,
                                                         preview::MetalPreviewState& preview, StartToken token,
                                                         AnchorRequest anchor,
                                                         std::optional<preview::TimelinePlaybackAnchor> previous,
                                                         PreviousAudioStopper& stopper) {
    PlaybackFrameCacheSlot::StartGuard gate = slot.lock_gate_blocking();
    if (!slot.is_latest(token)) return CommitOutcome::Superseded;
    std::optional<preview::TimelinePlaybackAnchor> previous_for_stop = previous;
    ActionRollback rollback(preview, token, std::move(previous));
    anchor.audio_clock = false;
    anchor.start_token = token;
    if (!write_start_anchor(preview, anchor)) {
        // Nothing was written, so there is nothing to restore.
        rollback.disarm();
        return CommitOutcome::NotWritten;
    }
    const StartToken old_published = slot.exchange_published_token(token);
    if (auto stopped = stop_previous_audio(stopper, previous_for_stop, token); !stopped) {
        (void)slot.exchange_published_token(old_published);
        return std::unexpected(stopped.error());  // the rollback restores the previous anchor
    }
    rollback.disarm();
    return CommitOutcome::Committed;
}

Result<void> stop_previous_audio(PreviousAudioStopper& stopper,
                                 const std::optional<preview::TimelinePlaybackAnchor>& previous,
                                 StartToken new_token) {
    if (!previous || !previous->audio_clock) return {};
    if (!previous->revision || !previous->start_token) {
        return std::unexpected(playback_error("MLT audio anchor is missing its graph or transaction identity"));
    }
    const bool effects = previous->effects || previous->compare_split.has_value();
    auto stopped = stopper.stop_transaction(previous->sequence_id, *previous->revision, *previous->start_token,
                                            previous->proxy, effects, new_token);
    if (!stopped) return std::unexpected(stopped.error());
    if (!*stopped) {
        return std::unexpected(playback_error("MLT audio transaction " + std::to_string(*previous->start_token) +
                                              " no longer owns the previous playback"));
    }
    return {};
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
