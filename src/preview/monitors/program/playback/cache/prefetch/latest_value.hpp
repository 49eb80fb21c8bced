#pragma once
// A channel that keeps only the newest value: a send replaces a value the
// receiver has not taken yet, so a slow receiver never works through a
// backlog. Dropping the sender closes the channel and drops a value still
// pending; the receiver then gets none.
//
//   auto [sender, receiver] = latest_channel<int>();
//   sender.send(1); sender.send(2);          // 1 is dropped
//   receiver.receive();                      // 2
//
// A holder that failed releases the mutex as it unwinds and leaves the
// record whole (each change is one assignment), so the lock is used anyway.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

template <class T>
struct LatestValue {
    std::mutex mutex;
    std::optional<T> pending;  // guarded by mutex
    bool closed = false;       // guarded by mutex
    std::condition_variable ready;
};

template <class T>
class LatestSender {
public:
    explicit LatestSender(std::shared_ptr<LatestValue<T>> shared) : shared_(std::move(shared)) {}
    LatestSender(LatestSender&& other) noexcept : shared_(std::move(other.shared_)) {}
    LatestSender& operator=(LatestSender&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    LatestSender(const LatestSender&) = delete;
    LatestSender& operator=(const LatestSender&) = delete;
    ~LatestSender() { close(); }

    void send(T value) {
        if (!shared_) return;
        std::optional<T> replaced;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->closed) return;
            replaced = std::exchange(shared_->pending, std::optional<T>(std::move(value)));
        }
        shared_->ready.notify_one();
        // The replaced value is dropped here, outside the lock.
    }

private:
    void close() {
        if (!shared_) return;
        std::optional<T> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->closed = true;
            dropped = std::exchange(shared_->pending, std::nullopt);
            shared_->ready.notify_one();
        }
        shared_.reset();
    }

    std::shared_ptr<LatestValue<T>> shared_;
};

template <class T>
class LatestReceiver {
public:
    explicit LatestReceiver(std::shared_ptr<LatestValue<T>> shared) : shared_(std::move(shared)) {}

    // Waits for a value; none once the channel is closed.
    std::optional<T> receive() {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return shared_->pending.has_value() || shared_->closed; });
        return std::exchange(shared_->pending, std::nullopt);
    }

    // Never waits.
    std::optional<T> try_receive() {
        std::lock_guard lock(shared_->mutex);
        return std::exchange(shared_->pending, std::nullopt);
    }

    bool closed() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->closed;
    }

private:
    std::shared_ptr<LatestValue<T>> shared_;
};

template <class T>
std::pair<LatestSender<T>, LatestReceiver<T>> latest_channel() {
    auto shared = std::make_shared<LatestValue<T>>();
    return {LatestSender<T>(shared), LatestReceiver<T>(shared)};
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
