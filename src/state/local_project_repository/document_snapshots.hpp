#pragma once
// Named snapshots, a user's bookmarks on revisions of a document, and the
// restore of an earlier revision, committed as a new revision at the head:
// history is never rewritten.

#include <string>
#include <vector>

#include "state/local_project_repository/document.hpp"
#include "types/project_model/actor.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::local_project_repository {

struct NamedDocumentSnapshot {
    utils::Uuid snapshot_id;
    types::project_model::DocumentId document_id;
    types::project_model::RevisionNumber revision_number;
    std::string name;                // as received, not trimmed
    std::string created_by_user_id;  // as received, not trimmed
    json::UtcDateTime created_at;

    friend bool operator==(const NamedDocumentSnapshot&, const NamedDocumentSnapshot&) = default;
};

struct CreateSnapshotRequest {
    std::string name;
    std::string created_by_user_id;
    utils::Uuid snapshot_id;  // the retry key
    types::project_model::DocumentId document_id;
    types::project_model::RevisionNumber revision;
};

struct CreatedSnapshot {
    NamedDocumentSnapshot snapshot;
    bool created = false;  // false when a stored snapshot answered a retry
};

struct RestoreRevisionRequest {
    types::project_model::Actor actor;
    types::project_model::RevisionId commit_id;
    utils::Uuid operation_id;
    types::project_model::DocumentId document_id;
    types::project_model::RevisionNumber revision;           // the revision restored
    types::project_model::RevisionNumber expected_revision;  // the head the caller saw
    json::UtcDateTime client_created_at;
};

// The digest that recognises a retried snapshot request.
RepositoryResult<std::string> snapshot_request_hash(const CreateSnapshotRequest& request);

RepositoryResult<CreatedSnapshot> create_document_snapshot(SqliteProjectRepository& repository,
                                                           const CreateSnapshotRequest& request);
// Newest first; snapshots made in the same instant by descending id.
RepositoryResult<std::vector<NamedDocumentSnapshot>> list_document_snapshots(
    SqliteProjectRepository& repository, const types::project_model::DocumentId& document);
RepositoryResult<CommitDocumentResult> restore_document_revision(SqliteProjectRepository& repository,
                                                                 const RestoreRevisionRequest& request);

}  // namespace tavik::state::local_project_repository
