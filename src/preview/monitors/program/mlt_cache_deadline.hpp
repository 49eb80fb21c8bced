#pragma once
// Waiting for a blocking job no longer than a deadline. The job is never
// stopped: past the deadline the waiter resumes with nothing and the job
// runs to its end, so whatever it loads (a frame read from disk) is kept
// for the next request.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "runtime/runtime.hpp"

namespace tavik::commands::metal_preview::program::mlt_cache::deadline {

enum class Ending : std::uint8_t { Answered, Failed, Late };

template <class T>
struct Outcome {
    Ending ending = Ending::Late;
    std::optional<T> value;  // Answered
    std::string failure;     // Failed: the job's exception text
};

namespace detail {

// Whoever finishes first (the job or the timer) resumes the waiter; the
// other finds `finished` set and leaves.
template <class T>
struct Race {
    std::mutex mutex;
    bool finished = false;        // guarded by mutex
    Outcome<T> outcome;           // guarded by mutex
    std::function<void()> resume; // guarded by mutex; set before either side runs

    void finish(Outcome<T> result) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            finished = true;
            outcome = std::move(result);
            wake = std::move(resume);
        }
        wake();
    }
};

}  // namespace detail

template <class T, class Work>
runtime::Task<Outcome<T>> run_blocking_until(std::chrono::steady_clock::time_point until, Work work) {
    auto race = std::make_shared<detail::Race<T>>();
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            auto parked = std::make_shared<std::decay_t<decltype(handler)>>(std::move(handler));
            {
                std::lock_guard lock(race->mutex);
                race->resume = [parked] {
                    auto executor = asio::get_associated_executor(*parked);
                    asio::post(executor, std::move(*parked));
                };
            }
            // The timer keeps itself alive until it fires; a job that
            // answered first makes its firing a no-op.
            auto timer = std::make_shared<asio::steady_timer>(runtime::async_pool().get_executor(), until);
            timer->async_wait([race, timer](const std::error_code&) { race->finish(Outcome<T>{}); });
            asio::post(runtime::blocking_pool(), [race, work = std::move(work)]() mutable {
                Outcome<T> result;
                try {
                    result.value.emplace(work());
                    result.ending = Ending::Answered;
                } catch (const std::exception& e) {
                    result.ending = Ending::Failed;
                    result.failure = e.what();
                } catch (...) {
                    result.ending = Ending::Failed;
                    result.failure = "unknown failure";
                }
                race->finish(std::move(result));
            });
        },
        asio::use_awaitable);
    std::lock_guard lock(race->mutex);
    co_return std::move(race->outcome);
}

}  // namespace tavik::commands::metal_preview::program::mlt_cache::deadline
