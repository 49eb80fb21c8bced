#pragma once
// Reading documents back: at their head, by (project, kind, logical key),
// a project's documents of one kind, the revision history in pages, the
// state at any past revision, and the recorded operations.
//
// Each call holds the repository's connection mutex for its own statements
// and opens no transaction. A load at the head may repair a stale
// current-state row on the way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/contract.hpp"
#include "state/local_project_repository/sqlite.hpp"
#include "types/project_model/actor.hpp"
#include "types/project_model/document_kind.hpp"
#include "types/project_model/document_snapshot.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/operation_envelope.hpp"
#include "types/project_model/revision_number.hpp"

namespace tavik::state::local_project_repository {

class SqliteProjectRepository;

struct KeyedDocumentSnapshot {
    std::string logical_key;
    types::project_model::DocumentSnapshot snapshot;  // at the head

    friend bool operator==(const KeyedDocumentSnapshot&, const KeyedDocumentSnapshot&) = default;
};

// A document's head without its state.
struct LocalDocumentHead {
    types::project_model::DocumentId document_id;
    types::project_model::RevisionNumber revision;
    std::string content_hash;

    friend bool operator==(const LocalDocumentHead&, const LocalDocumentHead&) = default;
};

// One revision of a history list; actor and payload are those of the
// revision's first operation (a seed revision has none).
struct DocumentRevisionSummary {
    types::project_model::DocumentId document_id;
    types::project_model::RevisionId revision_id;
    types::project_model::RevisionNumber revision_number;
    std::optional<types::project_model::RevisionId> parent_revision_id;
    std::string content_hash;
    json::UtcDateTime committed_at;
    std::optional<types::project_model::Actor> actor;
    std::optional<nlohmann::json> payload;

    friend bool operator==(const DocumentRevisionSummary&, const DocumentRevisionSummary&) = default;
};

using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::DocumentSnapshot;
using types::project_model::RevisionNumber;

RepositoryResult<std::optional<DocumentSnapshot>> load_document(SqliteProjectRepository& repository,
                                                                const DocumentId& document);
RepositoryResult<std::optional<DocumentSnapshot>> load_project_document_by_key(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project, DocumentKind kind,
    std::string_view logical_key);
// For the kinds with one document per project.
RepositoryResult<std::optional<LocalDocumentHead>> load_project_document_head(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project, DocumentKind kind);
// The head of a kind with one document per project together with the text
// of its current state as stored, for a reader that builds its own records
// straight from the text rather than from a value tree. None when there is
// no such document or its current-state row is missing or behind the head:
// load_project_document_by_key repairs those.
struct LocalDocumentHeadText {
    LocalDocumentHead head;
    std::string state_json;
};
RepositoryResult<std::optional<LocalDocumentHeadText>> load_project_document_head_text(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project, DocumentKind kind);
// In order of creation, then of id.
RepositoryResult<std::vector<KeyedDocumentSnapshot>> list_project_documents(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project, DocumentKind kind);
// Newest first, at most `limit`, only revisions below `before` when given:
// the next page passes the lowest number of the previous one.
RepositoryResult<std::vector<DocumentRevisionSummary>> list_document_revisions(
    SqliteProjectRepository& repository, const DocumentId& document, std::optional<RevisionNumber> before,
    std::uint32_t limit);
// The operations of the revisions after `after`, oldest first.
RepositoryResult<std::vector<types::project_model::OperationEnvelope>> load_operations(
    SqliteProjectRepository& repository, const DocumentId& document, RevisionNumber after);

namespace history {
// The document's state at one revision; none when no such revision exists.
RepositoryResult<std::optional<DocumentSnapshot>> load_document_revision(SqliteProjectRepository& repository,
                                                                         const DocumentId& document,
                                                                         RevisionNumber revision);
}  // namespace history

// Stored texts back to values; a failure is a conversion error of `column`.
sqlite::Result<json::UtcDateTime> parse_datetime(std::string_view text, int column = 0);
sqlite::Result<types::project_model::ActorKind> parse_actor_kind(std::string_view text, int column = 0);

}  // namespace tavik::state::local_project_repository
