#include "tavik-mlt/src/cancellation.hpp"

namespace tavik::mlt::api::cancellation {

bool poll(void* context) {
    auto* scope = static_cast<ScopeContext*>(context);
    if (scope->token != nullptr && scope->token->load(std::memory_order_acquire)) return true;
    if (scope->yield_to_foreground && scope->gates->foreground_render_pending()) {
        scope->preempted.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

}  // namespace tavik::mlt::api::cancellation
