#include "subscription_runtime/unix_clock.hpp"

#include <chrono>

namespace tavik::subscription_runtime {

std::uint64_t unix_now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace tavik::subscription_runtime
