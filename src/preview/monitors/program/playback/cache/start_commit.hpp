#pragma once
// What a start writes when it takes effect: the start anchor on the preview
// state, and the two commit transactions (with program audio from MLT and
// without) that make a start take effect atomically against every other
// request. Commits are blocking and run on the blocking pool.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "preview/monitors/program/playback/cache/slot.hpp"
#include "base/error.hpp"
#include "preview/playback_anchor.hpp"

namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::program::playback::cache {

// The fields a start gives its anchor; the write adds the instant, the
// renewed epoch and the empty playback-thread fields.
struct AnchorRequest {
    std::optional<std::uint64_t> revision;
    std::optional<StartToken> start_token;
    std::string sequence_id;
    std::optional<float> compare_split;
    double start_position = 0;
    double rate = 1;
    bool audio_clock = false;
    bool proxy = false;
    bool effects = false;
    bool pregrade = false;
    std::uint8_t preview_divisor = 1;
    std::array<std::uint8_t, 16> request_id{};  // copied unchanged
};

// Renews the playback epoch, resets the telemetry and replaces the anchor;
// false when the anchor's mutex is poisoned.
bool write_start_anchor(preview::MetalPreviewState& preview, const AnchorRequest& request);
// Puts `previous` back (with a renewed epoch) only while the anchor is still
// the one `token` wrote; another start's anchor is left alone.
void restore_start_anchor(preview::MetalPreviewState& preview, StartToken token,
                          std::optional<preview::TimelinePlaybackAnchor> previous);
// A copy of the anchor in force (none when nothing plays or it is poisoned).
std::optional<preview::TimelinePlaybackAnchor> current_anchor(preview::MetalPreviewState& preview);

// Restores the previous anchor when dropped while armed.
class AnchorRollback {
public:
    AnchorRollback(preview::MetalPreviewState& preview, StartToken token,
                   std::optional<preview::TimelinePlaybackAnchor> previous)
        : preview_(&preview), token_(token), previous_(std::move(previous)) {}
    AnchorRollback(const AnchorRollback&) = delete;
    AnchorRollback& operator=(const AnchorRollback&) = delete;
    ~AnchorRollback();
    void disarm() { armed_ = false; }

private:
    preview::MetalPreviewState* preview_;
    StartToken token_;
    std::optional<preview::TimelinePlaybackAnchor> previous_;
    bool armed_ = true;
};
using Rollback = AnchorRollback;        // audio commit
using ActionRollback = AnchorRollback;  // non-audio commit

enum class CommitOutcome { Committed, Superseded, NotWritten };

// The prepared program audio of a start whose clock is MLT's audio.
class AudioStartCommit {
public:
    virtual ~AudioStartCommit() = default;
    virtual Result<void> activate_audio_now() = 0;
    virtual bool has_audio_transaction() const = 0;
    // True once the audio reports it started (or passed the start position)
    // within `budget`.
    virtual bool wait_audio_started(std::chrono::milliseconds budget) = 0;
    virtual Result<void> finish_audio_now(bool commit) = 0;
};

// Stops the program audio of an earlier start, handing over to a new one.
class PreviousAudioStopper {
public:
    virtual ~PreviousAudioStopper() = default;
    // False when the transaction no longer owns the playback.
    virtual Result<bool> stop_transaction(const std::string& sequence_id, std::uint64_t revision,
                                          StartToken previous_token, bool proxy, bool effects,
                                          StartToken new_token) = 0;
};

inline constexpr std::chrono::milliseconds kAudioStartBudget{1000};

Result<CommitOutcome> commit_start_transaction(PlaybackFrameCacheSlot& slot, preview::MetalPreviewState& preview,
                                               StartToken token, AudioStartCommit& audio,
                                               AnchorRequest anchor);
Result<CommitOutcome> commit_published_start_transaction(PlaybackFrameCacheSlot& slot,
                                                         preview::MetalPreviewState& preview, StartToken token,
                                                         AnchorRequest anchor,
                                                         std::optional<preview::TimelinePlaybackAnchor> previous,
                                                         PreviousAudioStopper& stopper);
Result<void> stop_previous_audio(PreviousAudioStopper& stopper,
                                 const std::optional<preview::TimelinePlaybackAnchor>& previous,
                                 StartToken new_token);

}  // namespace tavik::commands::metal_preview::program::playback::cache
