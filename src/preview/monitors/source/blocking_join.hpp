#pragma once
// Work handed to the blocking pool whose escape is an answer, not a crash:
// whatever the work throws comes back as the text the commands report after
// their "… worker join failed: " prefix.
//
//   auto joined = co_await std::move(task);   // task = joined_blocking(work)
//   if (!joined) fail("MLT source worker join failed: " + joined.error());

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"

namespace tavik::commands::metal_preview::source {

template <class F>
using JoinedResult = std::expected<std::invoke_result_t<F&>, std::string>;

// Not a coroutine, like spawn_blocking: GCC 12 would destroy a by-value
// argument of an awaited coroutine call twice.
template <class F>
runtime::Task<JoinedResult<F>> joined_blocking(F work) {
    auto guarded = [work = std::move(work)]() mutable -> JoinedResult<F> {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                work();
                return {};
            } else {
                return work();
            }
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        } catch (...) {
            return std::unexpected(std::string("unknown panic"));
        }
    };
    return runtime::spawn_blocking(std::move(guarded));
}

}  // namespace tavik::commands::metal_preview::source
