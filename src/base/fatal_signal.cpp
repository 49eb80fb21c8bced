#include "fatal_signal.hpp"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

namespace tavik::fatal_signal {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr std::size_t kSignalCount = std::size(kSignals);

struct Previous {
    int signal;
    struct sigaction action;
};

std::atomic<bool> REPORTING{false};
std::atomic<int> LOG_FD{-1};
// Written once before PREVIOUS_SET is published; read only after it.
Previous PREVIOUS[kSignalCount];
std::atomic<bool> PREVIOUS_SET{false};
std::atomic<bool> INSTALLING{false};

// Stack bounds of the current thread, recorded outside the handler because
// pthread_getattr_np allocates.
struct StackBounds {
    std::uintptr_t top = 0;
    std::uintptr_t size = 0;
};
thread_local StackBounds THREAD_STACK;
thread_local void* ALT_STACK = nullptr;

constexpr std::size_t kAltStackBytes = 64 * 1024;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The frame-pointer walk over the interrupted context: the faulting program
// counter first, then the saved return addresses while the chain stays
// aligned, inside this thread's stack and strictly upwards.
std::size_t walk_frames(void* context, void** frames) {
    if (context == nullptr) return 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
    std::uintptr_t pc = 0;
    std::uintptr_t fp = 0;
#if defined(__x86_64__)
    pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    fp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
    pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
    fp = static_cast<std::uintptr_t>(uc->uc_mcontext.regs[29]);
#else
    return 0;
#endif
    std::size_t count = 0;
    frames[count++] = reinterpret_cast<void*>(pc);
    const StackBounds bounds = THREAD_STACK;
    const std::uintptr_t bottom = bounds.top - bounds.size;
    while (count < MAX_FRAMES && fp % 8 == 0 && fp >= bottom && fp + 16 <= bounds.top) {
        const auto* frame = reinterpret_cast<const std::uintptr_t*>(fp);
        const std::uintptr_t ret = frame[1] & 0x0000'FFFF'FFFF'FFFFull;
        if (ret == 0) break;
        frames[count++] = reinterpret_cast<void*>(ret);
        const std::uintptr_t next = frame[0];
        if (next <= fp) break;
        fp = next;
    }
    return count;
}

// The frame walk needs this thread's stack bounds; a thread we did not
// prepare falls back to the unwinder (loaded at installation).
std::size_t collect_frames(void* context, void** frames) {
    if (context != nullptr && THREAD_STACK.top != 0) return walk_frames(context, frames);
    return static_cast<std::size_t>(::backtrace(frames, static_cast<int>(MAX_FRAMES)));
}

void report_to(int fd, const Line& line, void* context) {
    write_all(fd, line.data(), line.size());
    void* frames[MAX_FRAMES];
    std::size_t count = collect_frames(context, frames);
    ::backtrace_symbols_fd(frames, static_cast<int>(count), fd);
    constexpr std::string_view end = "=== end\n";
    write_all(fd, end.data(), end.size());
}

void reraise_default(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void chain_previous(int signal, siginfo_t* info, void* context) {
    if (!PREVIOUS_SET.load(std::memory_order_acquire)) return;
    for (const Previous& previous : PREVIOUS) {
        if (previous.signal != signal) continue;
        const struct sigaction& action = previous.action;
        if (action.sa_flags & SA_SIGINFO) {
            if (action.sa_sigaction != nullptr) action.sa_sigaction(signal, info, context);
        } else if (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN &&
                   action.sa_handler != nullptr) {
            action.sa_handler(signal);
        }
        return;
    }
}

struct sigaction our_action() {
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return action;
}

}  // namespace

void Line::push(std::string_view text) {
    std::size_t room = CAPACITY - length_;
    std::size_t take = text.size() < room ? text.size() : room;
    for (std::size_t i = 0; i < take; ++i) bytes_[length_ + i] = text[i];
    length_ += take;
}

void Line::push_dec(std::uint64_t value) {
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char ordered[20];
    for (std::size_t i = 0; i < count; ++i) ordered[i] = digits[count - 1 - i];
    push({ordered, count});
}

void Line::push_hex(std::uint64_t value) {
    constexpr char kHex[] = "0123456789abcdef";
    char text[18] = {'0', 'x'};
    for (int i = 0; i < 16; ++i) text[2 + i] = kHex[(value >> (60 - 4 * i)) & 0xF];
    push({text, sizeof text});
}

std::string_view signal_name(int signal) {
    switch (signal) {
        case SIGILL: return "SIGILL";
        case SIGTRAP: return "SIGTRAP";
        case SIGABRT: return "SIGABRT";
        case SIGFPE: return "SIGFPE";
        case SIGBUS: return "SIGBUS";
        case SIGSEGV: return "SIGSEGV";
        default: return "?";
    }
}

Line header(int signal, const siginfo_t* info, std::int64_t pid, std::int64_t unix_seconds) {
    Line line;
    line.push("\n=== tavik fatal signal ");
    line.push_dec(static_cast<std::uint64_t>(signal));
    line.push(" (");
    line.push(signal_name(signal));
    line.push(") pid=");
    line.push_dec(static_cast<std::uint64_t>(pid));
    line.push(" time=");
    line.push_dec(static_cast<std::uint64_t>(unix_seconds < 0 ? 0 : unix_seconds));
    if (info != nullptr) {
        line.push(" code=");
        line.push_hex(static_cast<std::uint32_t>(info->si_code));
        line.push(" addr=");
        line.push_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    line.push("\n");
    return line;
}

void prepare_thread() {
    if (THREAD_STACK.top == 0) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* base = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &base, &size) == 0) {
                THREAD_STACK = {reinterpret_cast<std::uintptr_t>(base) + size, size};
            }
            pthread_attr_destroy(&attr);
        }
    }
    if (ALT_STACK == nullptr) {
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
            return;  // someone (a sanitizer run time) gave this thread one already
        }
        // Kept for the life of the thread's process: the handler may run on
        // it at any moment until the thread ends.
        ALT_STACK = ::operator new(kAltStackBytes);
        stack_t stack{};
        stack.ss_sp = ALT_STACK;
        stack.ss_size = kAltStackBytes;
        stack.ss_flags = 0;
        sigaltstack(&stack, nullptr);
    }
}

void install(const std::filesystem::path& log_path) {
    if (PREVIOUS_SET.load() || INSTALLING.exchange(true)) return;
    const std::string& native = log_path.native();
    if (native.find('\0') == std::string::npos) {
        std::error_code error;
        auto size = std::filesystem::file_size(log_path, error);
        if (!error && size > LOG_LIMIT_BYTES) std::filesystem::remove(log_path, error);
        LOG_FD.store(::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    }
    // The first call of backtrace loads the unwinder; never in the handler.
    void* warm[1];
    (void)::backtrace(warm, 1);
    prepare_thread();

    const struct sigaction action = our_action();
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        PREVIOUS[i].signal = kSignals[i];
        sigaction(kSignals[i], &action, &PREVIOUS[i].action);
    }
    PREVIOUS_SET.store(true, std::memory_order_release);
}

void rearm() {
    if (!PREVIOUS_SET.load(std::memory_order_acquire)) return;
    const struct sigaction action = our_action();
    for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
    if (REPORTING.exchange(true)) {
        reraise_default(signal);
        return;
    }
    const Line line = header(signal, info, ::getpid(), static_cast<std::int64_t>(::time(nullptr)));
    report_to(STDERR_FILENO, line, context);
    if (int fd = LOG_FD.load(); fd >= 0) report_to(fd, line, context);
    chain_previous(signal, info, context);
    reraise_default(signal);
}

}  // namespace tavik::fatal_signal
