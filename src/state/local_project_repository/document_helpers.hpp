#pragma once
// The rules on document kinds and logical keys that every document lookup,
// creation and commit applies before it touches a table.

#include <expected>
#include <string_view>

#include "state/local_project_repository/error.hpp"
#include "types/project_model/document_kind.hpp"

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

}  // namespace tavik::state::local_project_repository
