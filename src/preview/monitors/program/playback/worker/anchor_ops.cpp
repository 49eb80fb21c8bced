#include "preview/monitors/program/playback/worker/anchor_ops.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "preview/monitors/program/playback/worker/worker_support.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

namespace {

using Slot = std::optional<TimelinePlaybackAnchor>;

bool matches(const Slot& slot, const TimelinePlaybackAnchor& copy) {
    return slot.has_value() && same_identity(*slot, copy);
}

std::string optional_text(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : std::string("none");
}

std::string optional_text(const std::optional<double>& value) {
    return value ? std::to_string(*value) : std::string("none");
}

}  // namespace

void mark_anchor_stall(TimelinePlaybackAnchorCell& cell, const TimelinePlaybackAnchor& copy, Instant at) {
    with_anchor(cell, [&](Slot& slot) {
        if (matches(slot, copy)) slot->stalled_at = at;
    });
}

void record_anchor_presented(TimelinePlaybackAnchorCell& cell, const TimelinePlaybackAnchor& copy,
                             double position_secs) {
    with_anchor(cell, [&](Slot& slot) {
        if (matches(slot, copy)) slot->presented_secs = position_secs;
    });
}

std::optional<Instant> shift_anchor_after_stall(TimelinePlaybackAnchorCell& cell,
                                                const TimelinePlaybackAnchor& copy, Nanos stall) {
    std::optional<Instant> shifted;
    with_anchor(cell, [&](Slot& slot) {
        if (!matches(slot, copy)) return;
        slot->started_at += std::chrono::duration_cast<Instant::duration>(stall);
        slot->stalled_at.reset();
        shifted = slot->started_at;
    });
    return shifted;
}

bool current_anchor_owns_audio_clock(TimelinePlaybackAnchorCell& cell, const TimelinePlaybackAnchor& copy) {
    bool owns = false;
    with_anchor(cell, [&](Slot& slot) {
        owns = matches(slot, copy) && slot->audio_clock && slot->revision.has_value() &&
               slot->start_token == copy.start_token && *slot->revision == copy.revision.value_or(0);
    });
    return owns;
}

bool self_disable_playback(PlaybackHost& host, TimelinePlaybackAnchorCell& cell, const TimelinePlaybackAnchor& copy,
                           PlaybackDiedReason reason) {
    if (!copy.start_token) return disable_expected_anchor(host, cell, copy, reason);
    // A busy gate is a start committing; a newer token owns the future
    // playback. Either way the loop tries again later.
    const std::optional<bool> disabled = host.try_map_latest_start(
        *copy.start_token, [&] { return disable_expected_anchor(host, cell, copy, reason); });
    return disabled.value_or(false);
}

bool disable_expected_anchor(PlaybackHost& host, TimelinePlaybackAnchorCell& cell,
                             const TimelinePlaybackAnchor& copy, PlaybackDiedReason reason) {
    std::optional<TimelinePlaybackAnchor> taken;
    const bool locked = with_anchor(cell, [&](Slot& slot) {
        if (matches(slot, copy) && slot->start_token == copy.start_token) {
            taken = std::move(slot);
            slot.reset();
        }
    });
    if (!locked || !taken) return false;

    if (taken->audio_clock && taken->revision) {
        const AudioTarget target{taken->sequence_id, *taken->revision, taken->proxy, audio_effects(*taken)};
        auto stopped = host.stop_program_audio(target, taken->start_token.value_or(0));
        if (stopped && !*stopped) {
            // The audio belongs to someone else now: leave their playback be.
            with_anchor(cell, [&](Slot& slot) {
                if (!slot) slot = std::move(taken);
            });
            return false;
        }
        if (!stopped) {
            log::warn(kTarget, "failed to stop MLT audio after playback disable: " + stopped.error().to_string());
        }
    }

    log::warn(kTarget, "Program playback self-disabled",
              {{"reason", std::string(debug_name(reason))},
               {"mode_epoch", std::to_string(taken->mode_epoch)},
               {"revision", optional_text(taken->revision)},
               {"start_position", std::to_string(taken->start_secs)},
               {"presented_position", optional_text(taken->presented_secs)},
               {"audio_clock", taken->audio_clock ? "true" : "false"}});
    emit_logged(host, kDiedEvent, died_payload(taken->mode_epoch, reason));
    return true;
}

}  // namespace tavik::commands::metal_preview::program::playback::worker
