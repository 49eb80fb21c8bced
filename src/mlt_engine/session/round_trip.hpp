#pragma once
// One request out to a worker's queue, one answer back on a channel of its
// own. None means the worker is gone: its queue refused the request, or it
// dropped the request unanswered (the reply sender died with it).

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "tavik-mlt/audio_output/channel.hpp"

namespace tavik::mlt_engine::session {

// `make` builds the request around the reply sender. With a limit the wait
// ends at it, and `timed_out` says whether that is why nothing came.
template <typename R, typename Sender, typename Make>
std::optional<R> send_and_wait(const Sender& requests, Make&& make,
                               std::optional<std::chrono::nanoseconds> limit = std::nullopt,
                               bool* timed_out = nullptr) {
    auto [reply, answer] = mlt::Channel<R>::make();
    if (!requests.send(make(std::move(reply)))) return std::nullopt;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit) deadline = std::chrono::steady_clock::now() + *limit;
    auto received = answer.receive(deadline);
    if (auto* value = std::get_if<R>(&received)) return std::move(*value);
    if (timed_out != nullptr) *timed_out = std::get<mlt::ReceiveFailure>(received) == mlt::ReceiveFailure::TimedOut;
    return std::nullopt;
}

}  // namespace tavik::mlt_engine::session
