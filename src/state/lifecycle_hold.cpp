#include "state/lifecycle_hold.hpp"

#include <fmt/format.h>

#include "utils/log.hpp"

namespace tavik::state {

namespace {
constexpr std::string_view kHoldTarget = "tavik_app_lib::state::lifecycle_hold";
constexpr auto kLongHold = std::chrono::seconds(1);
}  // namespace

std::string format_holder(const std::source_location& holder) {
    return fmt::format("{}:{}:{}", holder.file_name(), holder.line(), holder.column());
}

LifecycleGuard::LifecycleGuard(std::shared_ptr<LifecycleLock> lock,
                               runtime::AsyncMutex::Guard guard, std::source_location holder,
                               std::chrono::steady_clock::time_point acquired_at)
    : lock_(std::move(lock)),
      guard_(std::move(guard)),
      holder_(holder),
      acquired_at_(acquired_at) {}

LifecycleGuard& LifecycleGuard::operator=(LifecycleGuard&& other) noexcept {
    if (this != &other) {
        release();
        lock_ = std::move(other.lock_);
        guard_ = std::move(other.guard_);
        holder_ = other.holder_;
        acquired_at_ = other.acquired_at_;
    }
    return *this;
}

LifecycleGuard::~LifecycleGuard() { release(); }

void LifecycleGuard::release() {
    if (!guard_.owns_lock()) return;  // empty or moved from
    // Measured before the release, so the figure is the time others waited.
    auto held = lock_->now() - acquired_at_;
    if (held >= kLongHold) {
        auto held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(held).count();
        log::warn(kHoldTarget, "project lifecycle lock held long; edits waited",
                  {{"holder", format_holder(holder_)}, {"held_ms", std::to_string(held_ms)}});
    }
    guard_.release();
}

LifecycleLock::LifecycleLock(Clock now) : now_(std::move(now)) {}

std::shared_ptr<LifecycleLock> LifecycleLock::make(Clock now) {
    return std::shared_ptr<LifecycleLock>(new LifecycleLock(std::move(now)));
}

std::chrono::steady_clock::time_point LifecycleLock::now() const {
    return now_ ? now_() : std::chrono::steady_clock::now();
}

runtime::Task<LifecycleGuard> LifecycleLock::lock(std::source_location holder) {
    auto self = shared_from_this();
    auto guard = co_await mutex_.lock();
    co_return LifecycleGuard(std::move(self), std::move(guard), holder, now());
}

}  // namespace tavik::state
