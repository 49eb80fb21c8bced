#pragma once
// The catalogue facts a document commit may carry: the project's path
// bindings, its assets with their locations, and its display name with its
// modification time, written in the commit's own transaction so that they
// commit or roll back with the revision. A fact the request leaves out
// leaves its tables as they are.

#include <string_view>

#include "state/local_project_repository/document.hpp"

namespace tavik::state::local_project_repository {

// Runs under the commit's lock and inside its transaction.
RepositoryResult<> apply_atomic_projections(const sqlite::Connection& connection, const CommitDocumentRequest& request,
                                            std::string_view project_id, std::string_view commit_time);

}  // namespace tavik::state::local_project_repository
