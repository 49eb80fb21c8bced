#pragma once
// What the agent is told about a project of the catalogue: its record, its
// documents (at most a hundred), and that it changes projects through its
// tools, never by writing to the catalogue.

#include <nlohmann/json.hpp>

#include "state/local_project_repository/mod.hpp"

namespace tavik::state::local_project_repository {

inline constexpr std::size_t agent_summary_document_limit = 100;

// {"documents", "mutation_tools", "project", "raw_sql_write_allowed",
// "truncated"}; "project" is null for a project not in the catalogue. The
// record and the document list are two reads, not one snapshot.
RepositoryResult<nlohmann::json> agent_project_summary(SqliteProjectRepository& repository,
                                                       const types::project_model::ProjectId& project_id);

}  // namespace tavik::state::local_project_repository
