#pragma once
// Waits the user may cut short while a chat turn runs. The inner operation
// is asked in slices of at most 50 ms, and the turn's cancel flag is read
// before the first slice and after each, so a stop is seen within 50 ms
// without the operation itself knowing about cancellation.

#include <chrono>
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"
#include "server/agent_turns.hpp"

namespace tavik::local_agent::cancellation {

inline constexpr std::chrono::milliseconds kCancelSlice{50};

// `step(limit)` waits at most `limit` and gives the operation's result, or
// nothing when the slice passed first. Nothing here means cancelled.
template <typename T, typename Step>
runtime::Task<std::optional<T>> until_cancelled(Step step) {
    for (;;) {
        if (server::agent::turn::stream_cancel_requested()) co_return std::nullopt;
        auto slice = step(kCancelSlice);
        std::optional<T> got = co_await std::move(slice);
        if (got) co_return got;
    }
}

}  // namespace tavik::local_agent::cancellation
