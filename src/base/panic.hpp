#pragma once
// Panics: unrecoverable errors raised by our own code (a failed internal
// check, an impossible state). Every panic passes through the process-wide
// panic hook on the panicking thread; then a worker's task ends with a
// PanicError (the worker thread lives on), while the main thread aborts.

#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavik {

struct PanicInfo {
    std::string_view message;
    std::source_location location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// What a panic throws on a thread other than the main one, after the hook
// ran; task and thread entries turn it into an error of their own.
class PanicError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void panic(std::string_view message,
                        std::source_location location = std::source_location::current());

// A failed internal check is a panic.
inline void check(bool condition, std::string_view message,
                  std::source_location location = std::source_location::current()) {
    if (!condition) panic(message, location);
}

// The hook chain. The default hook writes "thread '<name>' panicked at
// <location>:" and the message to standard error.
void set_panic_hook(PanicHook hook);
PanicHook take_panic_hook();
void run_panic_hook(const PanicInfo& info);

// For an exception that escaped a task or thread entry of ours: runs the hook
// with its text, unless it is a PanicError, whose hook ran when it was raised.
void report_escaped_exception(std::exception_ptr error,
                              std::source_location location = std::source_location::current());

// "file:line:column".
std::string format_location(const std::source_location& location);

// The calling thread's name: "main" for the thread that called
// `mark_main_thread`, else its system name, else "unnamed".
std::string current_thread_name();

// Records the calling thread as the main thread and routes std::terminate
// through the hook (a terminate that a panic itself caused runs it once).
void mark_main_thread();
bool on_main_thread();

}  // namespace tavik
