#pragma once
// The export queue kept across launches. Not part of this build yet: there
// is no saved queue to restore.

#include <memory>

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::export_persistence {

inline void restore_on_startup(platform::AppHandle&, const std::shared_ptr<state::app::AppState>&) {}

}  // namespace tavik::export_persistence
