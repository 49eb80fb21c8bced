#pragma once
// Whether a presented program frame reached the screen, not merely the
// monitor's widget. A caller registers a watch for a view before it
// presents; the view hands the registration to the next frame it receives
// and answers once the frame clock has painted that frame (true), or false
// when no frame came, the frame was replaced before it was painted, a newer
// watch took its place, the view went away or the watch was dropped.
//
//   auto [watch, presented] = view.watch_next_present();
//   surface.present(...);
//   presented.wait_for(100ms) == ready && presented.get()   // on screen

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace tavik::preview {

// One registration's answer: the first send counts, later ones do nothing.
class Completion {
public:
    explicit Completion(std::promise<bool> sender) : sender_(std::move(sender)) {}

    // From the paint clock: never waits for the completion's lock.
    void presented(bool on_screen);
    void cancel();

private:
    std::mutex mutex_;
    std::optional<std::promise<bool>> sender_;  // guarded by mutex_
};

// The process-wide registry, keyed by a view's presentation key.
namespace presentation {

// A fresh key for a view (keys are never reused).
std::uint64_t new_key();
// The registration for `key`, taken out (the view's next frame consumes it).
std::shared_ptr<Completion> take(std::uint64_t key);
// The view of `key` is going away: its registration, if any, answers false.
void forget(std::uint64_t key);

}  // namespace presentation

class PresentationWatch {
public:
    // Registers a completion for `key`; a registration already there answers false.
    static std::pair<PresentationWatch, std::future<bool>> watch(std::uint64_t key);

    PresentationWatch(PresentationWatch&&) noexcept = default;
    PresentationWatch& operator=(PresentationWatch&&) noexcept;
    ~PresentationWatch();

private:
    PresentationWatch(std::shared_ptr<Completion> completion, std::uint64_t key)
        : completion_(std::move(completion)), key_(key) {}
    void end();

    std::shared_ptr<Completion> completion_;
    std::uint64_t key_ = 0;
};

}  // namespace tavik::preview
