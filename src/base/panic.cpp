#include "panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

namespace tavik {

namespace {

void default_hook(const PanicInfo& info) {
    const std::string text = "thread '" + current_thread_name() + "' panicked at " +
                             format_location(info.location) + ":\n" + std::string(info.message) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::mutex HOOK_MUTEX;
PanicHook& hook_slot() {
    static PanicHook hook = &default_hook;
    return hook;
}

std::atomic<bool> MAIN_THREAD_SET{false};
std::thread::id MAIN_THREAD;

// Set while a panic is being handled on this thread, so a terminate it leads
// to does not report the same failure twice.
thread_local bool PANICKING = false;

std::string exception_text(std::exception_ptr error) {
    if (!error) return "unknown panic payload";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown panic payload";
    }
}

[[noreturn]] void on_terminate() {
    const std::exception_ptr current = std::current_exception();
    bool already_reported = PANICKING;
    if (current) {
        try {
            std::rethrow_exception(current);
        } catch (const PanicError&) {
            already_reported = true;  // its hook ran when it was raised
        } catch (...) {
        }
    }
    if (!already_reported) {
        PANICKING = true;
        const std::string message = exception_text(current);
        run_panic_hook({message, std::source_location::current()});
    }
    std::abort();
}

}  // namespace

std::string format_location(const std::source_location& location) {
    return std::string(location.file_name()) + ":" + std::to_string(location.line()) + ":" +
           std::to_string(location.column());
}

std::string current_thread_name() {
    if (on_main_thread()) return "main";
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
    return "unnamed";
}

void set_panic_hook(PanicHook hook) {
    std::lock_guard lock(HOOK_MUTEX);
    hook_slot() = hook ? std::move(hook) : PanicHook(&default_hook);
}

PanicHook take_panic_hook() {
    std::lock_guard lock(HOOK_MUTEX);
    return std::exchange(hook_slot(), PanicHook(&default_hook));
}

void run_panic_hook(const PanicInfo& info) {
    PanicHook hook;
    {
        std::lock_guard lock(HOOK_MUTEX);
        hook = hook_slot();
    }
    // A hook that throws must not replace the panic being reported.
    try {
        hook(info);
    } catch (...) {
    }
}

void report_escaped_exception(std::exception_ptr error, std::source_location location) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const PanicError&) {
        return;
    } catch (...) {
    }
    const std::string message = exception_text(error);
    run_panic_hook({message, location});
}

void panic(std::string_view message, std::source_location location) {
    PANICKING = true;
    run_panic_hook({message, location});
    PANICKING = false;
    if (on_main_thread()) std::abort();
    throw PanicError(std::string(message));
}

void mark_main_thread() {
    if (MAIN_THREAD_SET.load()) return;
    MAIN_THREAD = std::this_thread::get_id();
    MAIN_THREAD_SET.store(true);
    std::set_terminate(&on_terminate);
}

bool on_main_thread() {
    return MAIN_THREAD_SET.load() && MAIN_THREAD == std::this_thread::get_id();
}

}  // namespace tavik
