#include "state/local_project_repository/commit_validation.hpp"

namespace tavik::state::local_project_repository {

using types::project_model::DocumentId;
using types::project_model::OperationEnvelope;
using types::project_model::RevisionNumber;

std::expected<void, RepositoryError> validate_commit_operations(
    const DocumentId& document_id, RevisionNumber expected_revision,
    std::span<const OperationEnvelope> operations) {
    if (operations.empty()) {
        return std::unexpected(
            repository_error::InvalidOperation{"a commit must contain at least one operation"});
    }
    for (const OperationEnvelope& op : operations) {
        if (op.document_id != document_id || op.base_revision != expected_revision) {
            return std::unexpected(repository_error::InvalidOperation{
                "operation document/base revision does not match commit"});
        }
    }
    return {};
}

std::expected<void, RepositoryError> validate_undo_target(
    const DocumentId& document_id, const OperationEnvelope& operation,
    const OperationDocumentLookup& document_of) {
    if (!operation.undo_of) return {};
    const std::optional<DocumentId> target = document_of(*operation.undo_of);
    if (!target || *target != document_id) {
        return std::unexpected(
            repository_error::InvalidOperation{"undo target must exist in the same document"});
    }
    return {};
}

}  // namespace tavik::state::local_project_repository
