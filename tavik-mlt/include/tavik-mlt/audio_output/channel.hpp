#pragma once
// An unbounded first-in-first-out queue between threads, with any number of
// senders and one receiver. A send fails once the receiver is gone; the
// receiver learns when every sender is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tavik::mlt {

enum class ReceiveFailure { TimedOut, Disconnected };

template <typename T>
class Channel {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> items;
        std::size_t senders = 0;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        Sender(const Sender& other) : shared_(other.shared_) { attach(); }
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        Sender& operator=(Sender other) noexcept {
            std::swap(shared_, other.shared_);
            return *this;
        }
        ~Sender() { detach(); }

        // False when the receiver is gone; the item is then dropped.
        bool send(T item) const {
            if (!shared_) return false;
            {
                std::lock_guard held(shared_->mutex);
                if (!shared_->receiver_alive) return false;
                shared_->items.push_back(std::move(item));
            }
            shared_->ready.notify_one();
            return true;
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
        void attach() {
            if (!shared_) return;
            std::lock_guard held(shared_->mutex);
            ++shared_->senders;
        }
        void detach() {
            if (!shared_) return;
            bool last = false;
            {
                std::lock_guard held(shared_->mutex);
                last = --shared_->senders == 0;
            }
            if (last) shared_->ready.notify_all();
            shared_.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() {
            if (!shared_) return;
            // Queued items may hold senders of this very channel: they are
            // destroyed outside the lock.
            std::deque<T> dropped;
            {
                std::lock_guard held(shared_->mutex);
                shared_->receiver_alive = false;
                dropped.swap(shared_->items);
            }
        }

        // The next item; waits until `deadline` when one is given, else
        // without limit. Disconnected once the queue is empty and every
        // sender is gone.
        std::variant<T, ReceiveFailure> receive(
            std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
            std::unique_lock held(shared_->mutex);
            const auto ready = [this] { return !shared_->items.empty() || shared_->senders == 0; };
            if (deadline) {
                if (!shared_->ready.wait_until(held, *deadline, ready)) return ReceiveFailure::TimedOut;
            } else {
                shared_->ready.wait(held, ready);
            }
            if (shared_->items.empty()) return ReceiveFailure::Disconnected;
            T item = std::move(shared_->items.front());
            shared_->items.pop_front();
            return item;
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> make() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), Receiver(shared)};
    }
};

// The error texts of a request answered through a reply channel.
inline constexpr const char* kSendOnClosedChannel = "sending on a closed channel";
inline constexpr const char* kReceiveOnClosedChannel = "receiving on a closed channel";

}  // namespace tavik::mlt
