#pragma once
// What callers hold of the repository's documents: commits, reads and
// history, named snapshots and restore, keyed documents. The SQLite form
// runs each operation on a shared repository.

#include <memory>

#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/document_snapshots.hpp"
#include "state/local_project_repository/history.hpp"

namespace tavik::state::local_project_repository {

class DocumentRepository {
public:
    virtual ~DocumentRepository() = default;

    virtual RepositoryResult<CommitDocumentResult> commit_document(const CommitDocumentRequest& request) = 0;
    virtual RepositoryResult<std::optional<DocumentSnapshot>> load_document(const DocumentId& document) = 0;
    virtual RepositoryResult<std::optional<DocumentSnapshot>> load_project_document_by_key(
        const types::project_model::ProjectId& project, DocumentKind kind, std::string_view logical_key) = 0;
    virtual RepositoryResult<std::optional<LocalDocumentHead>> load_project_document_head(
        const types::project_model::ProjectId& project, DocumentKind kind) = 0;
    virtual RepositoryResult<std::vector<KeyedDocumentSnapshot>> list_project_documents(
        const types::project_model::ProjectId& project, DocumentKind kind) = 0;
    virtual RepositoryResult<std::vector<DocumentRevisionSummary>> list_document_revisions(
        const DocumentId& document, std::optional<RevisionNumber> before, std::uint32_t limit) = 0;
    virtual RepositoryResult<std::vector<types::project_model::OperationEnvelope>> load_operations(
        const DocumentId& document, RevisionNumber after) = 0;
    virtual RepositoryResult<CreatedSnapshot> create_document_snapshot(const CreateSnapshotRequest& request) = 0;
    virtual RepositoryResult<std::vector<NamedDocumentSnapshot>> list_document_snapshots(
        const DocumentId& document) = 0;
    virtual RepositoryResult<CommitDocumentResult> restore_document_revision(
        const RestoreRevisionRequest& request) = 0;
    virtual RepositoryResult<DocumentSnapshot> create_keyed_document(
        const types::project_model::ProjectId& project, const DocumentId& document, DocumentKind kind,
        std::string_view logical_key, std::uint32_t schema_version, const nlohmann::json& initial_state,
        std::string_view content_hash) = 0;
    virtual RepositoryResult<> delete_keyed_document(const types::project_model::ProjectId& project,
                                                     DocumentKind kind, std::string_view logical_key,
                                                     RevisionNumber expected_head) = 0;
};

class SqliteDocumentRepository final : public DocumentRepository {
public:
    explicit SqliteDocumentRepository(std::shared_ptr<SqliteProjectRepository> repository)
        : repository_(std::move(repository)) {}

    RepositoryResult<CommitDocumentResult> commit_document(const CommitDocumentRequest& request) override {
        return local_project_repository::commit_document(*repository_, request);
    }
    RepositoryResult<std::optional<DocumentSnapshot>> load_document(const DocumentId& document) override {
        return local_project_repository::load_document(*repository_, document);
    }
    RepositoryResult<std::optional<DocumentSnapshot>> load_project_document_by_key(
        const types::project_model::ProjectId& project, DocumentKind kind, std::string_view logical_key) override {
        return local_project_repository::load_project_document_by_key(*repository_, project, kind, logical_key);
    }
    RepositoryResult<std::optional<LocalDocumentHead>> load_project_document_head(
        const types::project_model::ProjectId& project, DocumentKind kind) override {
        return local_project_repository::load_project_document_head(*repository_, project, kind);
    }
    RepositoryResult<std::vector<KeyedDocumentSnapshot>> list_project_documents(
        const types::project_model::ProjectId& project, DocumentKind kind) override {
        return local_project_repository::list_project_documents(*repository_, project, kind);
    }
    RepositoryResult<std::vector<DocumentRevisionSummary>> list_document_revisions(
        const DocumentId& document, std::optional<RevisionNumber> before, std::uint32_t limit) override {
        return local_project_repository::list_document_revisions(*repository_, document, before, limit);
    }
    RepositoryResult<std::vector<types::project_model::OperationEnvelope>> load_operations(
        const DocumentId& document, RevisionNumber after) override {
        return local_project_repository::load_operations(*repository_, document, after);
    }
    RepositoryResult<CreatedSnapshot> create_document_snapshot(const CreateSnapshotRequest& request) override {
        return local_project_repository::create_document_snapshot(*repository_, request);
    }
    RepositoryResult<std::vector<NamedDocumentSnapshot>> list_document_snapshots(
        const DocumentId& document) override {
        return local_project_repository::list_document_snapshots(*repository_, document);
    }
    RepositoryResult<CommitDocumentResult> restore_document_revision(const RestoreRevisionRequest& request) override {
        return local_project_repository::restore_document_revision(*repository_, request);
    }
    RepositoryResult<DocumentSnapshot> create_keyed_document(const types::project_model::ProjectId& project,
                                                             const DocumentId& document, DocumentKind kind,
                                                             std::string_view logical_key,
                                                             std::uint32_t schema_version,
                                                             const nlohmann::json& initial_state,
                                                             std::string_view content_hash) override {
        return local_project_repository::create_keyed_document(*repository_, project, document, kind, logical_key,
                                                               schema_version, initial_state, content_hash);
    }
    RepositoryResult<> delete_keyed_document(const types::project_model::ProjectId& project, DocumentKind kind,
                                             std::string_view logical_key, RevisionNumber expected_head) override {
        return local_project_repository::delete_keyed_document(*repository_, project, kind, logical_key,
                                                               expected_head);
    }

private:
    std::shared_ptr<SqliteProjectRepository> repository_;
};

}  // namespace tavik::state::local_project_repository
