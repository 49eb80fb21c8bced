#pragma once
// Back-end listeners of the events the app sends to its pages. The shell
// delivers events to pages only; a back-end service that must react to one
// of them (the background indexer to an import, a changed project folder or
// an activated editor window) listens here, managed on the app handle, and
// the shell calls the listeners of every event it emits, whichever windows
// it reaches.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::platform {

class EventListeners {
public:
    // `listener` runs on the emitting thread: it must be quick and must not
    // emit itself.
    void listen(std::string event, std::function<void()> listener);
    // Calls the listeners of `event`, in the order they were added.
    void notify(std::string_view event) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::function<void()>>> listeners_;
};

}  // namespace tavik::platform
