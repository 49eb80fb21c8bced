#pragma once
// Small pieces several of the repository's sources share: the refusal of an
// operation the rules forbid, and a UUID read back from a column.

#include <string>
#include <utility>

#include "state/local_project_repository/repository_error.hpp"
#include "state/local_project_repository/sqlite.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::local_project_repository {

inline RepositoryError invalid(std::string text) { return repository_error::InvalidOperation{std::move(text)}; }

// The UUID text of `column`; a conversion failure when it does not parse.
inline sqlite::Result<utils::Uuid> uuid_column(const sqlite::Statement& row, int column) {
    const std::string text = row.text(column);
    if (auto id = utils::Uuid::parse(text)) return *id;
    return std::unexpected(sqlite::conversion_failure(column, json::detail::uuid_parse_error(text)));
}

}  // namespace tavik::state::local_project_repository
