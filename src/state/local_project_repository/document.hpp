#pragma once
// Commits to a project's documents. A commit carries the document's whole
// new state, the operations that made it from the head it was built on and,
// optionally, catalogue facts that must change with it (assets, path
// bindings, display metadata). It is written as one revision with its
// operations, a new head and a new current state, all in one transaction,
// and recognised when retried by its commit id and request hash.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/contract.hpp"
#include "state/local_project_repository/legacy_import.hpp"
#include "state/local_project_repository/sqlite.hpp"
#include "types/project_model/document_kind.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/operation_envelope.hpp"
#include "types/project_model/revision_number.hpp"

namespace tavik::state::local_project_repository {

class SqliteProjectRepository;

enum class AssetProjectionMode : std::uint8_t { Merge, Replace };

// The project's asset list to write with a commit. "replace" also removes
// the project's other assets, except those the new state still references.
struct AssetProjection {
    AssetProjectionMode mode = AssetProjectionMode::Merge;
    std::vector<LegacyImportAsset> assets;

    friend bool operator==(const AssetProjection&, const AssetProjection&) = default;
};

struct CommitProjectMetadata {
    std::string display_name;
    json::UtcDateTime modified_at;

    friend bool operator==(const CommitProjectMetadata&, const CommitProjectMetadata&) = default;
};

struct CommitDocumentRequest {
    types::project_model::RevisionId commit_id;  // the revision it creates; the retry key
    types::project_model::DocumentId document_id;
    types::project_model::RevisionNumber expected_revision;  // the head the state was built on
    std::vector<types::project_model::OperationEnvelope> operations;
    nlohmann::json snapshot;   // the whole new state
    std::string content_hash;  // the caller's digest, stored as given
    std::optional<AssetProjection> assets;
    std::optional<std::vector<ProjectPathBinding>> path_bindings;
    std::optional<CommitProjectMetadata> project_metadata;
};

struct CommitDocumentResult {
    types::project_model::RevisionNumber revision_number;
    bool created = false;  // false when a stored commit answered a retry

    friend bool operator==(const CommitDocumentResult&, const CommitDocumentResult&) = default;
};

// The compact canonical text of a value (sorted keys, no white space); a
// value that cannot be written is `InvalidOperation` with the writer's text.
RepositoryResult<std::string> compact_json(const nlohmann::json& value);
// The BLAKE3 digest of that text, in lower-case hexadecimal.
RepositoryResult<std::string> state_content_hash(const nlohmann::json& state);

// The rules a request must meet before anything is locked.
RepositoryResult<> validate_request(const CommitDocumentRequest& request);

// The digest by which a retried commit is recognised: BLAKE3 over the
// canonical text of the request's nine fields.
RepositoryResult<std::string> request_hash(const CommitDocumentRequest& request);
// The value that `request_hash` digests.
RepositoryResult<nlohmann::json> canonical_request(const CommitDocumentRequest& request);

// The logical-key rule, and a workspace's state naming its own key as
// "workspaceId".
RepositoryResult<> validate_keyed_snapshot(types::project_model::DocumentKind kind, std::string_view logical_key,
                                           const nlohmann::json& state);

// An operation that undoes another must name a stored operation of the same
// document.
RepositoryResult<> validate_undo_target(const sqlite::Connection& connection,
                                        const types::project_model::DocumentId& document,
                                        const types::project_model::OperationEnvelope& operation);

// The commit on a connection whose caller holds the lock and an open
// transaction, and commits or rolls back itself. The committed-state memo is
// not used.
RepositoryResult<CommitDocumentResult> commit_document_in_transaction(const sqlite::Connection& connection,
                                                                      const CommitDocumentRequest& request,
                                                                      std::string_view project_id);

// The commit under the repository's lock, in a transaction of its own.
RepositoryResult<CommitDocumentResult> commit_document(SqliteProjectRepository& repository,
                                                       const CommitDocumentRequest& request);

}  // namespace tavik::state::local_project_repository
