#pragma once
// Auto-save of the primary window's project: its saved preferences and the
// loop that saves on a timer. Not part of this build yet: there are no
// preferences to read and no loop runs.

#include <memory>

#include "error.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::auto_save {

inline Result<void> hydrate_auto_save_preferences(platform::AppHandle&,
                                                  const std::shared_ptr<state::app::AppState>&) {
    return {};
}

inline void start_auto_save_loop(platform::AppHandle&, const std::shared_ptr<state::app::AppState>&) {}

}  // namespace tavik::commands::auto_save
