#pragma once
// A value that callers copy out and tests replace, guarded by one mutex:
// command families keep their replaceable services in one.
//
//   static Swappable<Services> services(default_services());
//   const Services current = services.get();
//   Services before = services.exchange(std::move(fakes));

#include <mutex>
#include <utility>

namespace tavik::utils {

template <class T>
class Swappable {
public:
    explicit Swappable(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard held(mutex_);
        return value_;
    }
    // Answers the value it replaced.
    T exchange(T value) {
        std::lock_guard held(mutex_);
        return std::exchange(value_, std::move(value));
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace tavik::utils
