#include "commands/proxy/program_activity.hpp"

namespace tavik::commands::proxy {

std::atomic<bool> PROGRAM_REALTIME_ACTIVE{false};
std::atomic<bool> PROGRAM_PLAYBACK_INTENT_ACTIVE{false};

bool program_playback_active() {
    return PROGRAM_REALTIME_ACTIVE.load(std::memory_order_acquire) ||
           PROGRAM_PLAYBACK_INTENT_ACTIVE.load(std::memory_order_acquire);
}

}  // namespace tavik::commands::proxy
