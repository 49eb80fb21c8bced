#pragma once
// A window's render bookkeeping. The render queue and the limit of four
// renders at once are process-wide: a sibling window's domain holds handles
// on the first window's. Proxy jobs are the window's own.

#include <memory>

#include "runtime/guarded.hpp"
#include "runtime/sync.hpp"
#include "types/proxy_job_state.hpp"

namespace tavik::commands::export_types {
struct RenderQueueState;
}

namespace tavik::state::app {

inline constexpr std::size_t RENDER_SLOTS = 4;

using SharedRenderQueue = std::shared_ptr<runtime::MutexLocked<commands::export_types::RenderQueueState>>;

class RenderDomain {
public:
    // Makes a new, empty render queue; a sibling window's domain is then
    // pointed at the first window's.
    RenderDomain();
    ~RenderDomain();
    RenderDomain(const RenderDomain&) = delete;
    RenderDomain& operator=(const RenderDomain&) = delete;

    SharedRenderQueue render_queue;
    std::shared_ptr<runtime::BlockingLocked<commands::proxy::ProxyJobState>> proxy_jobs =
        std::make_shared<runtime::BlockingLocked<commands::proxy::ProxyJobState>>("proxy jobs");
    std::shared_ptr<runtime::AsyncSemaphore> render_slots =
        std::make_shared<runtime::AsyncSemaphore>(RENDER_SLOTS);
    // Admits one proxy batch of this window at a time.
    runtime::AsyncMutex proxy_gate;
};

}  // namespace tavik::state::app
