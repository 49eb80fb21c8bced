#pragma once
// Shared pieces of the project catalogue: folder paths in their canonical
// form, project rows, times as stored, and the ownership columns.

#include <filesystem>
#include <optional>
#include <string>

#include "state/local_project_repository/ownership.hpp"
#include "state/local_project_repository/sqlite.hpp"
#include "types/project_model/project_record.hpp"

namespace tavik::state::local_project_repository {

// An absolute folder that exists, with links, "." and ".." resolved, as
// valid UTF-8 text; otherwise `InvalidLocation`.
sqlite::Result<std::filesystem::path> normalize_existing_path(const std::filesystem::path& path);

// "2024-05-01T10:20:30+00:00", fraction digits only when not zero.
std::string time_text(const json::UtcDateTime& time);
// Any RFC 3339 offset, to UTC; a failure is a conversion error of `column`.
sqlite::Result<json::UtcDateTime> time_from_text(std::string_view text, int column);

// Columns id, display_name, created_at, modified_at, last_opened_at from
// `first` on.
sqlite::Result<types::project_model::ProjectRecord> project_record_from_row(const sqlite::Statement& row,
                                                                            int first = 0);

// The stored (kind, team id) pair; an impossible pair is a conversion error
// ("project catalog has an invalid ownership record").
sqlite::Result<CatalogProjectOwnership> catalog_ownership_from_parts(std::string_view kind,
                                                                     const std::optional<std::string>& team_id);
sqlite::Result<std::optional<CatalogProjectOwnership>> project_ownership(const sqlite::Connection& connection,
                                                                         const types::project_model::ProjectId& id);
sqlite::Result<> write_project_ownership(const sqlite::Connection& connection,
                                         const types::project_model::ProjectId& id,
                                         const CatalogProjectOwnership& ownership);
// Once known, an ownership never goes back to unknown, never switches
// between personal and team, nor from one team to another.
sqlite::Result<> validate_ownership_transition(const CatalogProjectOwnership& existing,
                                               const CatalogProjectOwnership& requested);

// True when the path can be stat'ed now (any failure counts as absent).
bool path_present(const std::filesystem::path& path);

}  // namespace tavik::state::local_project_repository
