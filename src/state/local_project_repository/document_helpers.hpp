#pragma once
// The rules on document kinds and logical keys that every document lookup,
// creation and commit applies before it touches a table, and how a stored
// revision number reads back.

#include <cstdint>
#include <expected>
#include <string_view>

#include "state/local_project_repository/repository_error.hpp"
#include "types/project_model/document_kind.hpp"
#include "types/project_model/revision_number.hpp"

namespace tavik::state::local_project_repository {

// A stored kind text back to its kind; an unknown text is an integrity
// failure ("document has an unknown kind: <text>").
std::expected<types::project_model::DocumentKind, RepositoryError> parse_document_kind(
    std::string_view stored);

// A workspace document needs a key that is not blank; every other kind is
// one per project and takes only the empty key (not even a blank one). The
// key is checked, never changed: callers keep using it untrimmed.
std::expected<void, RepositoryError> validate_logical_key(types::project_model::DocumentKind kind,
                                                          std::string_view logical_key);

// A revision number column as stored (never negative; a negative reads as 0).
inline types::project_model::RevisionNumber read_number(std::int64_t v) {
    return types::project_model::RevisionNumber{v < 0 ? 0 : static_cast<std::uint64_t>(v)};
}

}  // namespace tavik::state::local_project_repository
