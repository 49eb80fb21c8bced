#pragma once
// What a quit and an exit ask the auto-save subsystem to persist (the
// refresh token, the render queue, the cookie jar, and the release of each
// open project's session lock). Registered as managed state under this type;
// while none is registered there is nothing to persist.

#include "runtime/runtime.hpp"

namespace tavik::app_handlers {

class ExitPersistence {
public:
    virtual ~ExitPersistence() = default;

    // Before a confirmed quit asks the shell to exit. Failures are logged by
    // the implementation, never returned.
    virtual runtime::Task<void> persist_before_app_exit() = 0;
    // During the exit, from the main thread or the exit watchdog; skips what
    // the quit confirmation has already persisted.
    virtual void persist_on_exit() = 0;
};

}  // namespace tavik::app_handlers
