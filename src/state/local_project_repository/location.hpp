#pragma once
// Whether a folder may be registered for a project, must be relocated to,
// or conflicts with the folder the project already has.

#include <filesystem>

#include "state/local_project_repository/contract.hpp"
#include "state/local_project_repository/sqlite.hpp"

namespace tavik::state::local_project_repository {

inline constexpr std::string_view workspace_location_kind = "workspace";

// `path` is already normalised. Writes nothing.
sqlite::Result<LocationRegistration> check_project_location(const sqlite::Connection& connection,
                                                            const types::project_model::ProjectId& project_id,
                                                            const std::filesystem::path& path);

// Refuses a path that another project holds.
sqlite::Result<> ensure_path_unclaimed(const sqlite::Connection& connection,
                                       const types::project_model::ProjectId& project_id,
                                       const std::filesystem::path& path);

}  // namespace tavik::state::local_project_repository
