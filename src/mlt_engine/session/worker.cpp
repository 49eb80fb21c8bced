#include "mlt_engine/session/worker.hpp"

#include <chrono>
#include <utility>
#include <variant>

namespace tavik::mlt_engine::session {

namespace {

bool cancelled_frame_request(const Request& request) {
    if (const auto* render = std::get_if<request::RenderFrame>(&request)) return cancel_raised(render->cancel);
    if (const auto* seconds = std::get_if<request::RenderAtSeconds>(&request)) {
        return cancel_raised(seconds->request.cancel);
    }
    return false;
}

}  // namespace

void answer_cancelled(Request& request) {
    if (auto* render = std::get_if<request::RenderFrame>(&request)) {
        render->reply.send(std::unexpected(MltSessionError::cancelled()));
    } else if (auto* seconds = std::get_if<request::RenderAtSeconds>(&request)) {
        seconds->reply.send(std::unexpected(MltSessionError::cancelled()));
    }
}

std::size_t next_live_request(RequestReceiver& requests, std::deque<Request>& backlog) {
    // A deadline already passed: take what waits, never block.
    for (;;) {
        auto next = requests.receive(std::chrono::steady_clock::time_point::min());
        if (!std::holds_alternative<Request>(next)) break;
        backlog.push_back(std::move(std::get<Request>(next)));
    }
    std::size_t dropped = 0;
    std::deque<Request> live;
    for (auto& request : backlog) {
        if (cancelled_frame_request(request)) {
            answer_cancelled(request);
            ++dropped;
        } else {
            live.push_back(std::move(request));
        }
    }
    backlog.swap(live);
    return dropped;
}

std::function<bool()> prime_stop_predicate(StillWanted still_wanted) {
    return [still_wanted = std::move(still_wanted)] { return !still_wanted(); };
}

}  // namespace tavik::mlt_engine::session
