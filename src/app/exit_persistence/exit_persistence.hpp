#pragma once
// What a quit and any other exit persist: the refresh token, the render
// queue, the cookie jar, and the release of every open project's session
// lock (a lock left behind makes the next open offer crash recovery).
//
//   persist_before_app_exit(app)  a confirmed quit, after every project closed
//   persist_on_exit(app)          the exit hook and the exit watchdog; does
//                                 nothing once a confirmed quit has flushed

#include <atomic>
#include <memory>

#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::app_handlers {
class ExitPersistence;
}

namespace tavik::app_exit_persistence {

// Set (release) once a confirmed quit has flushed; read (acquire) by the
// exit hook.
extern std::atomic<bool> EXIT_PERSISTED;

// Token (gate closed for good), render queue, cookie jar and token again
// (persist_durable_state), every window's session lock, then EXIT_PERSISTED.
runtime::Task<void> persist_before_app_exit(platform::AppHandle& app);

// Synchronous, on the exiting thread (the main thread, or the watchdog on
// the blocking pool): each step run to its end in turn. Called from a worker
// of the task pool, which cannot wait for tasks, it logs a warning and
// writes nothing.
void persist_on_exit(platform::AppHandle& app);

// The desktop shell's exit persistence, for registration as managed state.
std::shared_ptr<app_handlers::ExitPersistence> make_exit_persistence(platform::AppHandle& app);

}  // namespace tavik::app_exit_persistence
