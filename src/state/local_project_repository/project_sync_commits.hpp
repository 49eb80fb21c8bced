#pragma once
// Document commits that carry their Project Sync bookkeeping in the same
// transaction: a local change with its outbox intent, and a server state
// with the sync head that records it. A failed call leaves neither the
// revision nor the outbox or head change.

#include <optional>
#include <string_view>

#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/project_sync_transactions.hpp"
#include "types/project_model/revision_number.hpp"

namespace tavik::state::local_project_repository {

class SqliteProjectRepository;

// Without `remote_base_revision` the intent expects the server revision
// after the highest one already queued for the document (or its head);
// with it, the document's earlier intents are replaced. A retry repeats the
// intent id and must repeat its content.
RepositoryResult<CommitDocumentResult> commit_document_with_sync_intent_impl(
    SqliteProjectRepository& repository, const CommitDocumentRequest& request, SyncIntentRequest intent,
    std::optional<types::project_model::RevisionNumber> remote_base_revision);

RepositoryResult<CommitDocumentResult> fast_forward_remote_document_impl(
    SqliteProjectRepository& repository, const CommitDocumentRequest& request, std::string_view account_id,
    std::string_view server_origin, std::string_view content_hash,
    types::project_model::RevisionNumber remote_revision);

RepositoryResult<CommitDocumentResult> commit_document_discarding_sync_intents_impl(
    SqliteProjectRepository& repository, const CommitDocumentRequest& request, std::string_view account_id,
    std::string_view server_origin, types::project_model::RevisionNumber remote_revision);

}  // namespace tavik::state::local_project_repository
