#pragma once
// The background Project Sync flush that saves and reloads ask for once the
// window's project has changed on disk. Returns at once; no failure reaches
// the caller.
//
// Project Sync's engine (the outbox and its uploads) is not part of this
// build, so a flush has nothing to send yet: the call only records that one
// was asked for. Callers already make it where the flush belongs, so the
// engine plugs in here without touching them.

#include <memory>

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

void spawn_project_sync_flush(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state);

}  // namespace tavik::commands::project
