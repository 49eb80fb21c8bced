#include "crash_marker/sigterm.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include <unistd.h>

namespace tavik::crash_marker::sigterm {

namespace {

// The handler reads the path without locks: it is written once, before the
// handler is installed, and never changed.
constexpr std::size_t kPathCapacity = 4096;
char PATH[kPathCapacity];
std::atomic<bool> PATH_SET{false};

}  // namespace

void clear_run_marker_on_sigterm(const std::filesystem::path& run_marker) {
    const std::string& native = run_marker.native();
    if (native.find('\0') != std::string::npos || native.size() >= kPathCapacity) return;
    bool expected = false;
    static std::atomic<bool> claimed{false};
    if (!claimed.compare_exchange_strong(expected, true)) return;
    std::memcpy(PATH, native.c_str(), native.size() + 1);
    PATH_SET.store(true, std::memory_order_release);
    ::signal(SIGTERM, &on_sigterm);
}

void rearm() {
    if (PATH_SET.load(std::memory_order_acquire)) ::signal(SIGTERM, &on_sigterm);
}

void on_sigterm(int signal) {
    if (PATH_SET.load(std::memory_order_acquire)) ::unlink(PATH);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace tavik::crash_marker::sigterm
