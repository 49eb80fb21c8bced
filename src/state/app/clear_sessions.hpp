#pragma once
// Clearing every render session of the application, as closing a project
// and the application's own resets do.

#include "runtime/runtime.hpp"

namespace tavik::state::app {

class AppState;

// The session frames of the shared frame cache go, in memory and on disk,
// on the blocking pool; returns when they are gone. Never fails.
runtime::Task<void> clear_all_sessions(AppState& state);

}  // namespace tavik::state::app
