#pragma once
// Converting a legacy single-file project into a new project folder of the
// managed projects folder (`<videos>/Tavik`) and registering it in the local
// project catalogue, restartably. The work is staged in a hidden folder
// ".<base>.tavik-import-<uuid>" and promoted to its final name only when the
// workspace in it is complete and the source is still the one it was made
// from; a marker in the folder records how far it got, so the next
// conversion of the same, unchanged file finishes an interrupted one instead
// of starting again. The legacy file and its sidecar are only read.
//
//   auto outcome = co_await convert_legacy_to_workspace_detailed_with_recent_opened_at(
//       app, state, "/films/Demo.tavik", std::nullopt);
//   outcome->project_dir;   // <videos>/Tavik/Demo
//   outcome->created;       // false when an earlier import owned the source

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

struct LegacySourceIdentity;

struct LegacyConversionOutcome {
    std::filesystem::path project_dir;
    utils::Uuid project_id;
    bool created = false;  // this conversion made the catalogue project
};

// Called with each stage a conversion has just made durable: "preparing"
// (the staging folder exists), "prepared" (its marker says "staging"),
// "promoted" (renamed to the target), "finalized" (the target's marker says
// "finalized") and "registered" (the catalogue answered). Lets a crash test
// kill the process at an exact stage; null in the product.
using LegacyImportStepHook = void (*)(std::string_view stage);
void set_legacy_import_step_hook(LegacyImportStepHook hook);

// `<videos>/Tavik`, where every staging and target folder of a conversion
// lies; not created here.
Result<std::filesystem::path> managed_projects_root();

// A folder of `root` left by an earlier conversion of `identity` and now
// promoted to its final name (promoting a prepared staging folder on the
// way), or none. Errors: see the implementation's table of refusals.
runtime::Task<Result<std::optional<std::filesystem::path>>> find_pending_materialization(
    std::filesystem::path root, const LegacySourceIdentity& identity);

runtime::Task<Result<LegacyConversionOutcome>> convert_legacy_to_workspace_detailed_with_recent_opened_at(
    platform::AppHandle& app, state::app::AppState& state, std::string legacy_path,
    std::optional<json::UtcDateTime> recent_opened_at);

// The command: the project folder's path (lossy UTF-8); the window's own
// project is not changed.
runtime::Task<Result<std::string>> convert_legacy_to_workspace(platform::AppHandle* app,
                                                               std::shared_ptr<state::ProjectSession> session,
                                                               std::string legacy_file_path);

Result<void> register_convert_legacy_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
