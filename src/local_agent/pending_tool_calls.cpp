#include "local_agent/pending_tool_calls.hpp"

#include <mutex>

namespace tavik::local_agent {

namespace {

struct Receiver {
    std::mutex mutex;
    PendingReceiver receiver;
};

Receiver& slot() {
    static Receiver r;
    return r;
}

}  // namespace

void set_pending_receiver(PendingReceiver receiver) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.receiver = std::move(receiver);
}

bool resolve_pending(std::string_view tool_call_id, const std::string& result, bool is_error) {
    PendingReceiver receiver;
    {
        auto& s = slot();
        std::lock_guard lock(s.mutex);
        receiver = s.receiver;
    }
    const bool taken = receiver && receiver(tool_call_id, result, is_error);
    return taken || tool_call_id.starts_with("local:");
}

}  // namespace tavik::local_agent
