#pragma once
// The invariants of a commit's operations: checked before the repository
// takes its lock, and per operation while the commit inserts them.

#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "state/local_project_repository/repository_error.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/operation_envelope.hpp"
#include "types/project_model/revision_number.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::local_project_repository {

// At least one operation, each made against the commit's document and its
// expected base revision; the first broken rule is reported.
std::expected<void, RepositoryError> validate_commit_operations(
    const types::project_model::DocumentId& document_id,
    types::project_model::RevisionNumber expected_revision,
    std::span<const types::project_model::OperationEnvelope> operations);

// The document of a stored operation, or none when no operation has that
// id. The commit inserts its operations one by one, so an operation may undo
// one placed earlier in the same commit.
using OperationDocumentLookup =
    std::function<std::optional<types::project_model::DocumentId>(const utils::Uuid& operation_id)>;

// An operation that undoes another must name one of the same document.
std::expected<void, RepositoryError> validate_undo_target(
    const types::project_model::DocumentId& document_id,
    const types::project_model::OperationEnvelope& operation,
    const OperationDocumentLookup& document_of);

}  // namespace tavik::state::local_project_repository
