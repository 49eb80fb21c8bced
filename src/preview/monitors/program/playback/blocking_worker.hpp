#pragma once
// Running a playback step on the blocking pool: a worker that ends without
// an answer (it threw, or the pool dropped it) becomes a PlaybackError that
// names the step.
//
//   auto built = co_await on_blocking_pool(std::move(work), "MLT playback cache worker join failed: ");

#include <string>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/exception_text.hpp"

namespace tavik::commands::metal_preview::program::playback {

template <class F>
runtime::Task<std::invoke_result_t<F>> on_blocking_pool(F work, std::string lost) {
    std::exception_ptr failure;
    try {
        auto working = runtime::spawn_blocking(std::move(work));
        co_return co_await std::move(working);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return std::unexpected(TavikError(
        error_kind::PlaybackError{lost + utils::exception_text(failure, "the worker ended abnormally")}));
}

}  // namespace tavik::commands::metal_preview::program::playback
