#pragma once
// The asynchronous run time: C++20 coroutines on standalone Asio.
//
// Two pools: the async pool runs coroutine tasks, which must never block;
// the blocking pool runs file work and other calls that may wait. A task
// hands blocking work over with `spawn_blocking` and resumes on its own
// executor when the work is done.

#include <chrono>
#include <functional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

namespace tavik::runtime {

template <typename T = void>
using Task = asio::awaitable<T>;

// Process-wide pools, created on first use and joined at exit. Their
// threads are started by us, so each gets its stack bounds recorded and an
// alternate signal stack before it runs any work.
asio::thread_pool& async_pool();
asio::thread_pool& blocking_pool();

// Starts a task on the async pool that nobody waits for. An exception that
// escapes it goes through the panic hook (a panic's own hook already ran);
// the task ends and the pool thread lives on.
void spawn(Task<void> task);

namespace detail {
// The work lives in this coroutine's frame, moved in once.
template <typename R, typename F>
Task<R> run_work(F work) {
    co_return std::invoke(work);
}
}  // namespace detail

// Runs `work` on the blocking pool and answers its result.
//
// Not a coroutine itself: GCC 12 destroys a by-value temporary of an
// awaited expression twice, which freed whatever the work owned (a captured
// string) a second time. For the same reason, callers that hand over work
// owning memory build it as a named local before the co_await line.
template <typename F>
auto spawn_blocking(F work) -> Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    return asio::co_spawn(blocking_pool(), detail::run_work<R, F>(std::move(work)),
                          asio::use_awaitable);
}

// Waits without blocking a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Runs a task on the async pool and blocks the calling thread until it ends.
// For tests, start-up code and blocking callers; never call it from a task.
template <typename T>
T block_on(Task<T> task) {
    return asio::co_spawn(async_pool(), std::move(task), asio::use_future).get();
}

}  // namespace tavik::runtime
