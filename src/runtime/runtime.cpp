#include "runtime/runtime.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "base/fatal_signal.hpp"
#include "base/panic.hpp"

namespace tavik::runtime {

namespace {

// An Asio pool without threads of its own, run by threads we start: Asio's
// own pool threads would give us no place to prepare them for the
// fatal-signal report.
class OwnThreadsPool {
public:
    OwnThreadsPool(unsigned count, const char* name) : pool_(0) {
        threads_.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this, name] {
                pthread_setname_np(pthread_self(), name);
                fatal_signal::prepare_thread();
                pool_.attach();
            });
        }
    }
    ~OwnThreadsPool() {
        pool_.stop();
        for (auto& thread : threads_) thread.join();
    }
    asio::thread_pool& pool() { return pool_; }

private:
    asio::thread_pool pool_;
    std::vector<std::thread> threads_;
};

}  // namespace

asio::thread_pool& async_pool() {
    static OwnThreadsPool pool(std::max(2u, std::thread::hardware_concurrency()), "tavik-async");
    return pool.pool();
}

asio::thread_pool& blocking_pool() {
    // Blocking work waits on disks and networks more than on CPUs, so this
    // pool is wider than the machine.
    static OwnThreadsPool pool(std::max(8u, 4 * std::thread::hardware_concurrency()), "tavik-blocking");
    return pool.pool();
}

void spawn(Task<void> task) {
    asio::co_spawn(async_pool(), std::move(task), [](std::exception_ptr error) {
        report_escaped_exception(error);
    });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tavik::runtime
