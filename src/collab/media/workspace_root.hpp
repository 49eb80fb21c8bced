#pragma once
// The project folder of a window's session, as the media transfer and the
// project hub look it up.

#include <filesystem>
#include <optional>

#include "runtime/runtime.hpp"

namespace tavik::state {
class ProjectSession;
namespace app {
class AppState;
}
}  // namespace tavik::state

namespace tavik::commands::collab_media {

// The folder holding `.tavik/project.tavik` when the session's project is
// such a workspace; none for an unsaved project or a legacy single file.
// Reads the project document under its read lock.
runtime::Task<std::optional<std::filesystem::path>> workspace_root(const state::ProjectSession& session);
runtime::Task<std::optional<std::filesystem::path>> workspace_root(state::app::AppState& state);

}  // namespace tavik::commands::collab_media
