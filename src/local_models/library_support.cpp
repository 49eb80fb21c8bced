#include "local_models/library_support.hpp"

#include <atomic>
#include <mutex>

TAVIK_JSON_INSTANTIATE(tavik::local_models::LibrarySupport);

namespace tavik::local_models::library_support {
namespace {

// The once-filled cell; concurrent first callers wait for the one
// computation.
struct Cell {
    std::once_flag once;
    LibrarySupport value;
    std::atomic<bool> filled{false};
};

Cell& cell() {
    static Cell c;
    return c;
}

// No probe on this build: not a Windows x86-64 application.
LibrarySupport compute() { return LibrarySupport{false, UnsupportedReason::UnsupportedPlatform}; }

}  // namespace

LibrarySupport current() {
    Cell& c = cell();
    std::call_once(c.once, [&] {
        c.value = compute();
        c.filled.store(true, std::memory_order_release);
    });
    return c.value;
}

runtime::Task<LibrarySupport> check() {
    if (cell().filled.load(std::memory_order_acquire)) co_return cell().value;
    try {
        co_return co_await runtime::spawn_blocking([] { return current(); });
    } catch (...) {
        // Not stored: a later call tries again.
    }
    co_return LibrarySupport{false, UnsupportedReason::CudaUnavailable};
}

std::expected<void, std::string> require_of(const LibrarySupport& support) {
    if (!support.reason) return {};
    if (*support.reason == UnsupportedReason::UnsupportedPlatform) {
        return std::unexpected(std::string("Local model execution requires a supported Windows x86-64 app"));
    }
    return std::unexpected(
        std::string("A working NVIDIA CUDA device is required for local models; check the driver and restart the app"));
}

runtime::Task<std::expected<void, std::string>> require() {
    const LibrarySupport support = co_await check();
    co_return require_of(support);
}

}  // namespace tavik::local_models::library_support
