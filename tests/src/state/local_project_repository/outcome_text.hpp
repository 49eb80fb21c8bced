#pragma once
// "ok", or the text a repository refusal shows.

#include <expected>
#include <string>

#include "state/local_project_repository/repository_error.hpp"

namespace tavik::state::local_project_repository {

inline std::string outcome(const std::expected<void, RepositoryError>& r) { return r ? "ok" : r.error().to_string(); }

}  // namespace tavik::state::local_project_repository
