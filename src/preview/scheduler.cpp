#include "preview/scheduler.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "preview/scheduler_types.hpp"

namespace tavik::preview {

namespace {

constexpr std::size_t kMaxDispatchStamps = 8;

void raise(const std::shared_ptr<std::atomic<bool>>& flag) {
    if (flag) flag->store(true, std::memory_order_release);
}

}  // namespace

std::string_view monitor_name(Monitor monitor) {
    return monitor == Monitor::Program ? "Program" : "Source";
}

std::string debug_text(const PreviewMode& mode) {
    switch (mode.tag) {
        case PreviewMode::Tag::Paused: return "Paused";
        case PreviewMode::Tag::Scrub: return "Scrub";
        case PreviewMode::Tag::Playback: break;
    }
    // Whole rates keep their ".0", as a float's debug form does.
    std::string rate = fmt::format("{}", mode.rate);
    if (rate.find_first_of(".eEn") == std::string::npos) rate += ".0";
    return "Playback { rate: " + rate + " }";
}

struct PreviewScheduler::State {
    std::vector<DispatchStamp> dispatch_stamps;  // oldest first
    std::optional<FrameDescriptor> latest;
    PreviewMode mode = PreviewMode::paused();
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t painted_identity = 0;
    bool motion_shares_cancel = false;
};

PreviewScheduler::PreviewScheduler(Monitor monitor) : state_(std::make_unique<State>()), monitor_(monitor) {}

PreviewScheduler::~PreviewScheduler() = default;

CancelFlag PreviewScheduler::new_generation_locked(CancelFlag& fresh, std::uint64_t& generation) {
    fresh = std::make_shared<std::atomic<bool>>(false);
    CancelFlag replaced = std::exchange(state_->cancel, fresh);
    state_->motion_shares_cancel = false;
    generation = next_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    latest_generation.store(generation, std::memory_order_release);
    motion_floor.store(generation, std::memory_order_release);
    return replaced;
}

PreviewMode PreviewScheduler::current_mode() const {
    std::lock_guard lock(state_mutex_);
    return state_->mode;
}

std::optional<FrameDescriptor> PreviewScheduler::latest_descriptor() const {
    std::lock_guard lock(state_mutex_);
    return state_->latest;
}

ModeTransition PreviewScheduler::set_mode(PreviewMode mode) {
    std::lock_guard paint_order(surface_change);
    CancelFlag replaced;
    ModeTransition transition;
    {
        std::lock_guard lock(state_mutex_);
        const PreviewMode old = state_->mode;
        if (old == mode) return transition;
        state_->mode = mode;
        std::optional<FrameDescriptor> latest = state_->latest;
        bool bump = true;
        if (mode.is_playback()) {
            transition.kind = ModeTransition::Kind::StartPlayback;
            transition.latest = std::move(latest);
            transition.rate = mode.rate;
        } else if (old.is_playback()) {
            if (mode.tag == PreviewMode::Tag::Paused && latest) {
                transition.kind = ModeTransition::Kind::StopAndPin;
                transition.latest = std::move(latest);
            } else {
                transition.kind = ModeTransition::Kind::StopForDrag;
            }
        } else if (mode.tag == PreviewMode::Tag::Scrub) {
            // A motion drag that starts from pause keeps its flag.
            bump = !state_->motion_shares_cancel;
        } else {
            // Leaving scrub for pause keeps the last scrub request alive.
            bump = false;
        }
        if (bump) {
            CancelFlag fresh;
            std::uint64_t generation = 0;
            replaced = new_generation_locked(fresh, generation);
        }
        mode_epoch.fetch_add(1, std::memory_order_acq_rel);
    }
    raise(replaced);
    return transition;
}

SubmitOutcome PreviewScheduler::submit(PaintRequest request) {
    SubmitOutcome out;
    if (request.deadline && std::chrono::steady_clock::now() >= *request.deadline) return out;
    CancelFlag replaced;
    {
        std::lock_guard lock(state_mutex_);
        State& s = *state_;
        if (s.mode.is_playback() && !request.mode.is_playback()) {
            // Kept, so that stopping playback into pause pins this picture.
            s.latest = std::move(request.descriptor);
            out.kind = SubmitOutcome::Kind::ModeConflict;
            return out;
        }
        if (!s.mode.is_playback() && request.mode.is_playback()) {
            out.kind = SubmitOutcome::Kind::ModeConflict;
            return out;
        }
        if (request.stamp) {
            const DispatchStamp stamp = *request.stamp;
            for (const DispatchStamp& stored : s.dispatch_stamps) {
                if (stored.page == stamp.page && stored.seq > stamp.seq) {
                    out.kind = SubmitOutcome::Kind::OutOfOrder;
                    return out;
                }
            }
            std::erase_if(s.dispatch_stamps, [&](const DispatchStamp& d) { return d.page == stamp.page; });
            if (s.dispatch_stamps.size() >= kMaxDispatchStamps) s.dispatch_stamps.erase(s.dispatch_stamps.begin());
            s.dispatch_stamps.push_back(stamp);
        }
        const std::uint64_t identity = request.descriptor.content_hash;
        // Only while nothing newer is on its way: a request accepted since
        // the paint would otherwise land over the picture asked for again.
        const bool nothing_newer =
            painted_generation.load(std::memory_order_acquire) == latest_generation.load(std::memory_order_acquire);
        if (request.mode.tag == PreviewMode::Tag::Paused && identity != 0 && identity == s.painted_identity &&
            nothing_newer) {
            s.latest = std::move(request.descriptor);
            out.kind = SubmitOutcome::Kind::AlreadyPainted;
            return out;
        }
        s.latest = std::move(request.descriptor);
        replaced = new_generation_locked(out.cancel, out.generation);
        out.kind = SubmitOutcome::Kind::Accepted;
    }
    raise(replaced);
    return out;
}

SubmitOutcome PreviewScheduler::submit_motion(PaintRequest request) {
    SubmitOutcome out;
    if (request.deadline && std::chrono::steady_clock::now() >= *request.deadline) return out;
    CancelFlag replaced;
    {
        std::lock_guard lock(state_mutex_);
        State& s = *state_;
        if (s.mode.is_playback()) {
            s.latest = std::move(request.descriptor);
            out.kind = SubmitOutcome::Kind::ModeConflict;
            return out;
        }
        if (request.mode.is_playback()) {
            out.kind = SubmitOutcome::Kind::ModeConflict;
            return out;
        }
        if (request.stamp) {
            for (const DispatchStamp& stored : s.dispatch_stamps) {
                if (stored.page == request.stamp->page && stored.seq > request.stamp->seq) {
                    out.kind = SubmitOutcome::Kind::OutOfOrder;
                    return out;
                }
            }
        }
        if (s.motion_shares_cancel && !s.cancel->load(std::memory_order_acquire)) {
            out.cancel = s.cancel;
        } else {
            out.cancel = std::make_shared<std::atomic<bool>>(false);
            replaced = std::exchange(s.cancel, out.cancel);
        }
        s.motion_shares_cancel = true;
        s.latest = std::move(request.descriptor);
        // The floor stays: plain requests alone decide what is stale.
        out.generation = next_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
        latest_generation.store(out.generation, std::memory_order_release);
        out.kind = SubmitOutcome::Kind::Accepted;
    }
    raise(replaced);
    return out;
}

void PreviewScheduler::mark_painted(std::uint64_t generation, std::uint64_t identity) {
    std::lock_guard lock(state_mutex_);
    if (generation == latest_generation.load(std::memory_order_acquire)) state_->painted_identity = identity;
}

void PreviewScheduler::invalidate_surface() {
    std::lock_guard paint_order(surface_change);
    invalidate_surface_locked();
}

void PreviewScheduler::invalidate_surface_locked() {
    CancelFlag replaced;
    {
        std::lock_guard lock(state_mutex_);
        state_->painted_identity = 0;
        CancelFlag fresh;
        std::uint64_t generation = 0;
        replaced = new_generation_locked(fresh, generation);
        surface_epoch.fetch_add(1, std::memory_order_acq_rel);
    }
    raise(replaced);
}

std::uint64_t PreviewScheduler::renew_playback_epoch() {
    std::lock_guard paint_order(surface_change);
    return mode_epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
}

}  // namespace tavik::preview
