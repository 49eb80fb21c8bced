#pragma once
// A personal project downloaded from the product server becomes a local
// replica: besides the adopted workspace, the project is marked synced and
// each synced document (the settings, then the workspaces) is seeded with
// the server head it starts from, all in the adoption's transaction.

#include <string>
#include <string_view>
#include <vector>

#include "state/local_project_repository/contract.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/ownership.hpp"
#include "state/local_project_repository/sqlite.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/revision_number.hpp"

namespace tavik::state::local_project_repository {

struct PersonalSyncReplicaDocument {
    CreateDocumentRequest document;
    std::string logical_key;  // empty for the settings, the workspace id for a workspace
    std::string remote_content_hash;
    types::project_model::RevisionNumber remote_revision;
};

// What a replica must be before anything else is looked at: personal, bound
// to an account and a server, with at least one document.
RepositoryResult<> check_personal_sync_replica(const CatalogProjectOwnership& requested, std::string_view account_id,
                                               std::string_view server_origin,
                                               const std::vector<PersonalSyncReplicaDocument>& documents);

// The replica's own rows, on the adoption's connection and transaction
// once the project row exists: the synced state, then each document in list
// order with its head at local revision 0.
RepositoryResult<> seed_personal_sync_replica_in_transaction(
    const sqlite::Connection& connection, const types::project_model::ProjectId& project_id,
    std::string_view account_id, std::string_view server_origin,
    const std::vector<PersonalSyncReplicaDocument>& documents);

class SqliteProjectRepository;

// Registers a downloaded personal project as a local replica in one write
// transaction: the workspace adopted as a new project, then the synced
// state and the seeded documents. A project id the catalogue already holds
// is refused; nothing remains of a failed call.
RepositoryResult<> adopt_personal_sync_replica(SqliteProjectRepository& repository,
                                               const WorkspaceAdoption& adoption, std::string_view account_id,
                                               std::string_view server_origin,
                                               const std::vector<PersonalSyncReplicaDocument>& documents);

}  // namespace tavik::state::local_project_repository
