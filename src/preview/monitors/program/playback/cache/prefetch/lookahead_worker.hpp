#pragma once
// The thread "tavik-playback-lookahead" of one prepared playback frame cache
// and the handle the cache keeps on it. The worker takes the newest request
// from a latest-value channel and runs the planner's disk lookahead and
// render-ahead for it; requests sent meanwhile replace each other. Dropping
// the handle closes the channel: the thread ends after the request in
// progress, taking the planner with it.
//
//   auto worker = LookaheadWorker::start(std::move(planner));
//   worker->send(request);

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "preview/monitors/program/playback/cache/prefetch/latest_value.hpp"
#include "preview/monitors/program/playback/cache/prefetch/lookahead_request.hpp"
#include "base/error.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

class RenderAheadPlanner;

inline constexpr std::string_view kLookaheadThreadName = "tavik-playback-lookahead";

class LookaheadWorker {
public:
    // Starts a named thread running `body`; the system's text on failure.
    using Spawn = std::function<std::expected<void, std::string>(std::string_view name, std::function<void()> body)>;

    // The thread runs at user-interactive priority where the system allows.
    // A thread that cannot be started is a PlaybackError.
    static std::expected<LookaheadWorker, TavikError> start(std::unique_ptr<RenderAheadPlanner> planner);
    static std::expected<LookaheadWorker, TavikError> start_with(std::unique_ptr<RenderAheadPlanner> planner,
                                                                 const Spawn& spawn);

    void send(LookaheadRequest request) { sender_.send(std::move(request)); }

private:
    explicit LookaheadWorker(LatestSender<LookaheadRequest> sender) : sender_(std::move(sender)) {}
    LatestSender<LookaheadRequest> sender_;
};

// The worker's loop: one request after the other until the channel closes.
void run_lookahead_worker(LatestReceiver<LookaheadRequest>& requests, RenderAheadPlanner& planner);

// The sending half a cache holds; dropping its last copy stops the worker.
LookaheadSender lookahead_sender(LookaheadWorker worker);

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
