#pragma once
// Where a project keeps its link to its server project: under "server" of
// the sidecar beside the entry file (personal links) and of the workspace's
// .tavik/meta.json (team links), plus the window's in-memory link cache. No
// comparison of servers or accounts happens here; the callers decide which
// link they trust.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "bridge/sidecar/server_link.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/ownership.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

using bridge::sidecar::ServerLink;

// The failure of a link write: an I/O error with a kind and its message.
struct LinkWriteError {
    enum class Kind { Other, InvalidData, NotFound, PermissionDenied };
    Kind kind = Kind::Other;
    std::string message;
    const std::string& to_string() const { return message; }
};

// The entry file's sidecar: its last extension replaced by "tavik.meta".
std::filesystem::path sidecar_path_for(const std::filesystem::path& project_file);

// The link in the sidecar of `project_file`; none for a missing, unreadable
// or unparsable sidecar, or one without a link.
runtime::Task<std::optional<ServerLink>> load_existing_server_link(std::filesystem::path project_file);
// The link in `<root>/.tavik/meta.json`, by the same rules.
runtime::Task<std::optional<ServerLink>> load_workspace_server_link(std::filesystem::path root);

// Writes a personal link into the document at `path` (a missing document
// starts empty), keeping the ownership fields of the link it held. A
// document directly inside a project's .tavik folder is written under that
// project's workspace lock, tried and never awaited.
runtime::Task<std::expected<void, LinkWriteError>> write_server_link_to_meta(std::filesystem::path path,
                                                                            std::string project_id,
                                                                            std::string last_synced_at,
                                                                            std::string server_origin,
                                                                            std::string account_id);

// Writes a team link into an existing `<root>/.tavik/meta.json` under the
// root's workspace lock, tried and never awaited. Blank optional values keep
// what the document had.
runtime::Task<Result<void>> write_team_ownership_to_workspace(std::filesystem::path root, std::string project_id,
                                                              std::string team_id,
                                                              std::optional<std::string> server_origin,
                                                              std::optional<std::string> account_id,
                                                              std::optional<std::string> bootstrap_state);

// Replaces the window's cached link.
runtime::Task<void> cache_link(state::app::AppState& state, std::string server_project_id, std::string server_origin,
                               std::optional<std::string> account_id,
                               std::optional<std::filesystem::path> entry_path,
                               types::project_model::ProjectId project_id);

// Gives the cached link of a never-saved project the path of its first save.
runtime::Task<void> retag_unsaved_server_link(state::app::AppState& state, std::filesystem::path saved_entry_path);

// The server origin recorded in `<root>/.tavik/meta.json`, trimmed; none
// when the document is missing or records none. A document that is not
// valid metadata is a Serialization error.
Result<std::optional<std::string>> workspace_server_origin(const std::filesystem::path& root);
// The ownership recorded there (Personal or Team, never Unknown); none when
// nothing is recorded; contradictory keys are a ProjectRepository error.
Result<std::optional<state::local_project_repository::CatalogProjectOwnership>> workspace_server_ownership(
    const std::filesystem::path& root);

}  // namespace tavik::commands::project
