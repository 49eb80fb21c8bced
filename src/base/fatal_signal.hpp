#pragma once
// Reports of the synchronous fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP, SIGABRT): one header line, the symbolised frames and an end line,
// written to standard error and to a log file; then the previous handler and
// the default action run, so the process still ends by its signal.
//
// Everything the handler touches is prepared beforehand: it allocates
// nothing and takes no lock.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tavik::fatal_signal {

// Past this size the log is deleted at installation and restarts empty.
inline constexpr std::uintmax_t LOG_LIMIT_BYTES = 1'048'576;
inline constexpr std::size_t MAX_FRAMES = 64;

// A fixed line buffer for the handler: appending never writes past its end,
// text that does not fit is cut off.
class Line {
public:
    static constexpr std::size_t CAPACITY = 256;

    void push(std::string_view text);
    // 1 to 20 decimal digits, no padding.
    void push_dec(std::uint64_t value);
    // "0x" and exactly 16 lower-case hexadecimal digits.
    void push_hex(std::uint64_t value);

    const char* data() const { return bytes_; }
    std::size_t size() const { return length_; }
    std::string_view view() const { return {bytes_, length_}; }

private:
    char bytes_[CAPACITY];
    std::size_t length_ = 0;
};

// "SIGSEGV" … for the six handled signals (by this platform's numbers),
// "?" for any other number.
std::string_view signal_name(int signal);

// The report's first line, beginning and ending with a newline; the code and
// address appear when `info` is given.
Line header(int signal, const siginfo_t* info, std::int64_t pid, std::int64_t unix_seconds);

// Once per process: opens the log (deleting it first when it is larger than
// LOG_LIMIT_BYTES), gives the calling thread an alternate signal stack and
// installs the handler for the six signals, keeping the previous actions.
void install(const std::filesystem::path& log_path);

// Installs the handler again over whatever another component installed
// meanwhile; does nothing before `install`.
void rearm();

// The handler (three-argument form).
void on_fatal_signal(int signal, siginfo_t* info, void* context);

// For each thread we start: records its stack bounds for the frame walk and
// gives it an alternate signal stack, so a stack overflow can be reported.
// Safe to call more than once per thread.
void prepare_thread();

}  // namespace tavik::fatal_signal
