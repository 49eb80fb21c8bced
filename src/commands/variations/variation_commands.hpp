#pragma once
// The page keeps one variation of a request (its branch becomes the main
// branch's history and its siblings go) or throws one away; every window
// then hears "history-updated".

#include <memory>
#include <string>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::variations {

runtime::Task<Result<void>> variations_apply(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                             std::string branch);
runtime::Task<Result<void>> variations_discard(platform::AppHandle* app,
                                               std::shared_ptr<state::ProjectSession> session, std::string branch);

Result<void> register_variation_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::variations
