#pragma once
// The legacy-file half that bulk migration and discovery call: reading a
// legacy project and converting it into a managed project folder. Both are
// owned by the legacy conversion; until it lands here, this file holds their
// declarations and a least form: the reader reads the two file forms without
// their sidecar, and the conversion refuses.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

struct LegacyConversionOutcome {
    std::filesystem::path project_root;
    utils::Uuid project_id;
    bool created = false;  // false: an earlier import of the same source owned it
};

// The project a `.tavik` or `.tavikproj` file holds.
runtime::Task<Result<types::ProjectState>> load_legacy_project(std::filesystem::path path);

// Converts one legacy file into a new folder of the managed projects folder
// and imports it into the catalogue under the source's import key.
runtime::Task<Result<LegacyConversionOutcome>> convert_legacy_to_workspace_detailed_with_recent_opened_at(
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state, std::string legacy_path,
    std::optional<json::UtcDateTime> recent_opened_at);

}  // namespace tavik::commands::project
