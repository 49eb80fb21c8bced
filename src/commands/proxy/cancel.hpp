#pragma once
// Stopping a window's proxy job, for a close of its project.

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::proxy {

// When the window has a proxy job in flight, marks it cancelled and raises
// its cancel flag; answers whether one was running. Never fails.
bool cancel_active_proxy_job(state::app::AppState& state);

}  // namespace tavik::commands::proxy
