#include "state/local_project_repository/document_helpers.hpp"

#include <string>

#include "types/caption/text_scan.hpp"

namespace tavik::state::local_project_repository {

using types::project_model::DocumentKind;

std::expected<DocumentKind, RepositoryError> parse_document_kind(std::string_view stored) {
    auto kind = types::project_model::document_kind_from_text(stored);
    if (!kind) return std::unexpected(repository_error::Integrity{std::move(kind.error())});
    return *kind;
}

std::expected<void, RepositoryError> validate_logical_key(DocumentKind kind,
                                                          std::string_view logical_key) {
    if (kind == DocumentKind::CanvasWorkspace) {
        if (types::caption::trim_unicode_space(logical_key).empty()) {
            return std::unexpected(repository_error::InvalidOperation{
                "a Canvas Workspace document requires a non-empty workspace id"});
        }
        return {};
    }
    if (!logical_key.empty()) {
        return std::unexpected(repository_error::InvalidOperation{
            std::string(types::project_model::to_text(kind)) +
            " is a singleton project document and cannot use a logical key"});
    }
    return {};
}

}  // namespace tavik::state::local_project_repository
