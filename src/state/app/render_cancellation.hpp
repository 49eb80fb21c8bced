#pragma once
// At most one playback render-ahead job per window: registering a job
// cancels the one before it, a job made for a sequence version that is no
// longer current is cancelled at once, and a timeline edit cancels the job
// made for an older version. Dropping the job's lease ends its registration.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tavik::state::app {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class PlaybackRenderLease;

class PlaybackRenderCancellation {
public:
    explicit PlaybackRenderCancellation(std::shared_ptr<std::atomic<std::uint64_t>> sequence_version);

    // `register` in the model; the keyword is taken. A null flag gets a
    // fresh one, so the lease always names a job of its own.
    [[nodiscard]] PlaybackRenderLease register_render(std::uint64_t sequence_version, CancelFlag cancel);

    // Sets the cancel flag of the registered job when it was made for a
    // version below `version`; the job stays registered.
    void cancel_before(std::uint64_t version) const;

    // The registered job's flag, or null (tests and diagnostics).
    CancelFlag active_flag() const;

private:
    friend class PlaybackRenderLease;
    struct ActiveRender {
        CancelFlag cancel;
        std::uint64_t sequence_version = 0;
    };
    struct Slot {
        std::mutex mutex;
        std::optional<ActiveRender> active;  // guarded by mutex
    };

    std::shared_ptr<std::atomic<std::uint64_t>> sequence_version_;
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

class PlaybackRenderLease {
public:
    PlaybackRenderLease() = default;
    PlaybackRenderLease(PlaybackRenderLease&& other) noexcept = default;
    PlaybackRenderLease& operator=(PlaybackRenderLease&& other) noexcept;
    PlaybackRenderLease(const PlaybackRenderLease&) = delete;
    PlaybackRenderLease& operator=(const PlaybackRenderLease&) = delete;
    ~PlaybackRenderLease();

    const CancelFlag& cancel() const { return cancel_; }
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_acquire); }

private:
    friend class PlaybackRenderCancellation;
    PlaybackRenderLease(std::shared_ptr<PlaybackRenderCancellation::Slot> slot, CancelFlag cancel)
        : slot_(std::move(slot)), cancel_(std::move(cancel)) {}
    void release();

    std::shared_ptr<PlaybackRenderCancellation::Slot> slot_;
    CancelFlag cancel_;
};

}  // namespace tavik::state::app
