#include "commands/proxy/cancel.hpp"

#include "state/app/app_state.hpp"

namespace tavik::commands::proxy {

bool cancel_active_proxy_job(state::app::AppState& state) {
    auto jobs = state.render.proxy_jobs->lock();
    if (jobs->running.empty()) return false;
    jobs->cancelled = true;
    jobs->cancel->store(true);
    return true;
}

}  // namespace tavik::commands::proxy
