#pragma once
// Documents addressed by (project, kind, logical key): created with their
// first, full revision (the seed) and deleted at a known head, each in one
// transaction.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/contract.hpp"
#include "state/local_project_repository/sqlite.hpp"
#include "types/project_model/document_kind.hpp"
#include "types/project_model/document_snapshot.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state::local_project_repository {

class SqliteProjectRepository;

struct CreateDocumentRequest {
    std::string content_hash;  // the caller's digest of `initial_state`, stored as given
    nlohmann::json initial_state;
    types::project_model::ProjectId project_id;
    types::project_model::DocumentId document_id;
    std::uint32_t schema_version = 0;
    types::project_model::DocumentKind kind = types::project_model::DocumentKind::Timeline;
};

// The seed on the caller's connection, lock and transaction.
RepositoryResult<types::project_model::DocumentSnapshot> create_keyed_document_in_transaction(
    const sqlite::Connection& connection, const CreateDocumentRequest& request, std::string_view logical_key);
// The seed's rows without the key and state checks, for a state that was
// already accepted under this key (a workspace taking a new identity).
RepositoryResult<types::project_model::DocumentSnapshot> seed_document_rows_in_transaction(
    const sqlite::Connection& connection, const CreateDocumentRequest& request, std::string_view logical_key);

RepositoryResult<types::project_model::DocumentSnapshot> create_keyed_document(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project,
    const types::project_model::DocumentId& document, types::project_model::DocumentKind kind,
    std::string_view logical_key, std::uint32_t schema_version, const nlohmann::json& initial_state,
    std::string_view content_hash);

// Deletes the document with its whole history, only while its head is
// `expected_head`.
RepositoryResult<> delete_keyed_document(SqliteProjectRepository& repository,
                                         const types::project_model::ProjectId& project,
                                         types::project_model::DocumentKind kind, std::string_view logical_key,
                                         types::project_model::RevisionNumber expected_head);

}  // namespace tavik::state::local_project_repository
