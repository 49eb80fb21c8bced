#pragma once
// A value carried by one task of the run time: whatever the task runs sees
// it, including everything it awaits, while other tasks (on the same worker
// thread or not) do not.
//
//   runtime::TaskLocal<Turn> CURRENT;
//   co_await CURRENT.scope(std::make_shared<const Turn>(...), body());
//   // inside body(), at any depth: CURRENT.get() is that turn
//
// The scoped task runs on an executor that wraps the caller's: every piece
// of work the executor is handed (the task's start and each resume after a
// wait) installs the value in a thread-local slot before it runs and puts
// the slot's previous value back after, so the value follows the task from
// thread to thread and never leaks into other work. Work the task hands to
// another executor (the blocking pool, a task spawned on the async pool)
// runs without it; such work is given the value explicitly.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace tavik::runtime {

template <typename T>
class TaskLocal;

namespace detail {

// The slot of one TaskLocal type on the calling thread.
template <typename T>
struct TaskLocalSlot {
    static inline thread_local const T* current = nullptr;
};

// Puts the slot back on every way out of a piece of work.
template <typename T>
struct TaskLocalRestore {
    explicit TaskLocalRestore(const T* value) : saved(TaskLocalSlot<T>::current) {
        TaskLocalSlot<T>::current = value;
    }
    ~TaskLocalRestore() { TaskLocalSlot<T>::current = saved; }
    TaskLocalRestore(const TaskLocalRestore&) = delete;
    TaskLocalRestore& operator=(const TaskLocalRestore&) = delete;
    const T* saved;
};

template <typename T, typename F>
struct TaskLocalWork {
    std::shared_ptr<const T> value;
    F work;
    void operator()() {
        TaskLocalRestore<T> restore(value.get());
        std::move(work)();
    }
};

// The caller's executor with the value attached.
template <typename T>
class TaskLocalExecutor {
public:
    TaskLocalExecutor(asio::any_io_executor inner, std::shared_ptr<const T> value) noexcept
        : inner_(std::move(inner)), value_(std::move(value)) {}

    template <typename F>
    void execute(F work) const {
        inner_.execute(TaskLocalWork<T, std::decay_t<F>>{value_, std::move(work)});
    }

    template <typename Property>
        requires asio::can_query<const asio::any_io_executor&, const Property&>::value
    decltype(auto) query(const Property& property) const {
        return asio::query(inner_, property);
    }

    template <typename Property>
        requires asio::can_require<const asio::any_io_executor&, const Property&>::value
    TaskLocalExecutor require(const Property& property) const {
        return TaskLocalExecutor(asio::require(inner_, property), value_);
    }

    template <typename Property>
        requires asio::can_prefer<const asio::any_io_executor&, const Property&>::value
    TaskLocalExecutor prefer(const Property& property) const {
        return TaskLocalExecutor(asio::prefer(inner_, property), value_);
    }

    friend bool operator==(const TaskLocalExecutor& a, const TaskLocalExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.value_ == b.value_;
    }
    friend bool operator!=(const TaskLocalExecutor& a, const TaskLocalExecutor& b) noexcept { return !(a == b); }

private:
    asio::any_io_executor inner_;
    std::shared_ptr<const T> value_;
};

}  // namespace detail

template <typename T>
class TaskLocal {
public:
    // The value of the task running on this thread, or null outside a scope.
    // Valid for the current piece of work only: copy what must outlive it.
    const T* get() const noexcept { return detail::TaskLocalSlot<T>::current; }

    // Runs `task` with the value set, and resumes the caller outside it.
    template <typename R>
    Task<R> scope(std::shared_ptr<const T> value, Task<R> task) const {
        auto inner = co_await asio::this_coro::executor;
        detail::TaskLocalExecutor<T> scoped(inner, std::move(value));
        auto spawned = asio::co_spawn(scoped, std::move(task), asio::use_awaitable);
        // The scoped task's end may resume this one inside its last piece of
        // work; leaving through the caller's own executor drops the value, on
        // the way out of a failure as well.
        std::exception_ptr failure;
        if constexpr (std::is_void_v<R>) {
            try {
                co_await std::move(spawned);
            } catch (...) {
                failure = std::current_exception();
            }
            auto leave = asio::post(inner, asio::use_awaitable);
            co_await std::move(leave);
            if (failure) std::rethrow_exception(failure);
        } else {
            std::optional<R> result;
            try {
                result.emplace(co_await std::move(spawned));
            } catch (...) {
                failure = std::current_exception();
            }
            auto leave = asio::post(inner, asio::use_awaitable);
            co_await std::move(leave);
            if (failure) std::rethrow_exception(failure);
            co_return std::move(*result);
        }
    }
};

}  // namespace tavik::runtime
