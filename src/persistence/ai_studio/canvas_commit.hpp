#pragma once
// One save of a project's AI studio graph as a revision of its canvas
// document in the local project repository: the whole graph, its BLAKE3
// content hash, and one recorded operation carrying the change summary.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "state/local_project_repository/legacy_import.hpp"
#include "types/project_model/ids.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project_ops {

// The canvas revision's id: a new random one when none is given, else the
// text parsed in any standard UUID form. ProjectRepository "invalid Canvas
// commit_id: {reason}" for a text that is no UUID (an empty text included).
Result<types::project_model::RevisionId> parse_or_new_revision_id(const std::optional<std::string>& text);
// The same for the recorded operation: "invalid Canvas operation_id: {reason}".
Result<utils::Uuid> parse_or_new_operation_id(const std::optional<std::string>& text);

// The actor id of a canvas revision: the cached signed-in user's id, as
// stored, unless it is missing or only white space ("local-user" then).
std::string canvas_actor_id(const std::optional<std::string>& cached_user_id);

// Commits `graph` (the exact text being stored) on top of the canvas
// document's current head and answers the change summary. Errors: the
// repository's (ProjectRepository), "Canvas document disappeared before
// commit" when the document is gone, Serialization when `graph` is no JSON.
// Blocking: it runs the repository's transaction.
Result<nlohmann::json> commit_canvas_snapshot(
    state::local_project_repository::SqliteProjectRepository& repository,
    const types::project_model::ProjectId& project, std::string_view graph, const nlohmann::json& operation,
    const types::project_model::RevisionId& revision, const utils::Uuid& operation_id,
    std::vector<state::local_project_repository::LegacyImportAsset> assets);

}  // namespace tavik::commands::project_ops
