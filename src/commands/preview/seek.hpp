#pragma once
// One exact program picture of a sequence as a PNG at a preview scale,
// rendered through the full frame path and its shared frame cache; the
// page hears the cache status afterwards ("cache-updated").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::preview::seek {

// The PNG's bytes; the command answers them as a JSON array of numbers.
runtime::Task<Result<std::vector<std::uint8_t>>> seek_frame(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            std::string sequence_id, double time_secs,
                                                            std::optional<bool> bypass_effects,
                                                            std::optional<double> scale);

// Binds seek_frame.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::preview::seek
