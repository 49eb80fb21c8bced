#include "media_embeddings/priority.hpp"

#include <asio/post.hpp>

#include "runtime/sync.hpp"

namespace tavik::media_embeddings::priority {

struct PriorityMutex::Guard::State {
    // Released in reverse order: the foreground count first, so that a
    // background waiter woken by the unlock sees it already gone.
    tavik::runtime::AsyncMutex::Guard lock;
    ForegroundCount count;
    ~State() {
        count.reset();
        lock.release();
    }
};

PriorityMutex::Guard::Guard() = default;
PriorityMutex::Guard::Guard(Guard&&) noexcept = default;
PriorityMutex::Guard& PriorityMutex::Guard::operator=(Guard&&) noexcept = default;
PriorityMutex::Guard::~Guard() = default;
bool PriorityMutex::Guard::owns_lock() const { return state_ && state_->lock.owns_lock(); }
void PriorityMutex::Guard::release() { state_.reset(); }

PriorityMutex::PriorityMutex() : mutex_(std::make_unique<tavik::runtime::AsyncMutex>()) {}
PriorityMutex::~PriorityMutex() = default;

tavik::runtime::Task<PriorityMutex::Guard> PriorityMutex::lock(bool foreground) {
    Guard guard;
    guard.state_ = std::make_unique<Guard::State>();
    if (foreground) {
        guard.state_->count = ForegroundCount(&foreground_);
        guard.state_->lock = co_await mutex_->lock();
        co_return guard;
    }
    for (;;) {
        auto lock = co_await mutex_->lock();
        if (foreground_.load(std::memory_order_acquire) == 0) {
            guard.state_->lock = std::move(lock);
            co_return guard;
        }
        lock.release();
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
}

std::size_t PriorityMutex::waiting() const { return mutex_->waiting(); }

PriorityMutex::Guard PriorityMutex::try_lock() {
    Guard guard;
    auto lock = mutex_->try_lock();
    if (!lock.owns_lock()) return guard;
    guard.state_ = std::make_unique<Guard::State>();
    guard.state_->lock = std::move(lock);
    return guard;
}

}  // namespace tavik::media_embeddings::priority
