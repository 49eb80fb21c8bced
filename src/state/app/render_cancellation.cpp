#include "state/app/render_cancellation.hpp"

#include <utility>

namespace tavik::state::app {

namespace {

// The slot's mutex is plain: a holder never runs foreign code, so a lock
// left by a failed holder cannot leave the slot half-changed.
std::unique_lock<std::mutex> hold(std::mutex& mutex) { return std::unique_lock(mutex); }

}  // namespace

PlaybackRenderCancellation::PlaybackRenderCancellation(std::shared_ptr<std::atomic<std::uint64_t>> sequence_version)
    : sequence_version_(std::move(sequence_version)) {}

PlaybackRenderLease PlaybackRenderCancellation::register_render(std::uint64_t sequence_version, CancelFlag cancel) {
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    {
        auto held = hold(slot_->mutex);
        // Compared under the slot's mutex: an edit that moves the version on
        // meanwhile either sees this job in the slot or makes it stale here.
        if (sequence_version == sequence_version_->load(std::memory_order_acquire)) {
            auto previous = std::exchange(slot_->active, ActiveRender{cancel, sequence_version});
            if (previous && previous->cancel != cancel) {
                previous->cancel->store(true, std::memory_order_release);
            }
        } else {
            cancel->store(true, std::memory_order_release);
        }
    }
    return PlaybackRenderLease(slot_, std::move(cancel));
}

void PlaybackRenderCancellation::cancel_before(std::uint64_t version) const {
    auto held = hold(slot_->mutex);
    if (slot_->active && slot_->active->sequence_version < version) {
        slot_->active->cancel->store(true, std::memory_order_release);
    }
}

CancelFlag PlaybackRenderCancellation::active_flag() const {
    auto held = hold(slot_->mutex);
    return slot_->active ? slot_->active->cancel : nullptr;
}

PlaybackRenderLease& PlaybackRenderLease::operator=(PlaybackRenderLease&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::move(other.slot_);
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

PlaybackRenderLease::~PlaybackRenderLease() { release(); }

void PlaybackRenderLease::release() {
    if (!slot_) return;
    std::optional<PlaybackRenderCancellation::ActiveRender> ended;
    {
        auto held = hold(slot_->mutex);
        // Only this lease's own job: a later job holds another flag object.
        if (slot_->active && slot_->active->cancel == cancel_) ended = std::exchange(slot_->active, std::nullopt);
    }
    slot_.reset();
}

}  // namespace tavik::state::app
