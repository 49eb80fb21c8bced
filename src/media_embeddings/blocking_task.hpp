#pragma once
// Blocking work of indexing run on the blocking pool, with a failure of the
// work itself (an exception that escaped it) answered as the application
// error's internal kind carrying its text, so that a failed task ends one
// indexing call or one scan, never the background indexer.

#include <exception>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::media_embeddings {

template <typename F>
tavik::runtime::Task<Result<std::invoke_result_t<F>>> run_blocking(F work) {
    try {
        auto task = tavik::runtime::spawn_blocking(std::move(work));
        co_return co_await std::move(task);
    } catch (const std::exception& failure) {
        co_return std::unexpected(TavikError::internal(failure.what()));
    }
}

}  // namespace tavik::media_embeddings
