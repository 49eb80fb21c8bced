#include "platform/event_listeners.hpp"

namespace tavik::platform {

void EventListeners::listen(std::string event, std::function<void()> listener) {
    std::lock_guard held(mutex_);
    listeners_.emplace_back(std::move(event), std::move(listener));
}

void EventListeners::notify(std::string_view event) const {
    std::vector<std::function<void()>> matching;
    {
        std::lock_guard held(mutex_);
        for (const auto& [name, listener] : listeners_) {
            if (name == event) matching.push_back(listener);
        }
    }
    // Called outside the lock, so that a listener may add another.
    for (const auto& listener : matching) listener();
}

}  // namespace tavik::platform
