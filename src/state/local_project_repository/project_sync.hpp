#pragma once
// The durable bookkeeping Project Sync resumes from: each project's sync
// mode and server, the sync head of each synced document (which local
// revision equals which server revision), the outbox of sync intents and
// the tombstones of deleted workspaces.
//
// A sync head never moves backward: it is only replaced by one whose remote
// and local numbers are both at least the stored ones. Accounts and server
// origins that are blank after trimming are refused wherever one is bound.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/contract.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/project_sync_transactions.hpp"
#include "state/local_project_repository/sqlite.hpp"
#include "types/project_model/document_kind.hpp"
#include "types/project_model/document_snapshot.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/revision_number.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::local_project_repository {

class SqliteProjectRepository;

namespace project_sync_mode {
struct LocalOnly {
    friend bool operator==(const LocalOnly&, const LocalOnly&) = default;
};
struct Synced {
    std::string account_id;
    friend bool operator==(const Synced&, const Synced&) = default;
};
}  // namespace project_sync_mode

struct ProjectSyncMode {
    std::variant<project_sync_mode::LocalOnly, project_sync_mode::Synced> value;

    static ProjectSyncMode local_only() { return {project_sync_mode::LocalOnly{}}; }
    static ProjectSyncMode synced(std::string account_id) { return {project_sync_mode::Synced{std::move(account_id)}}; }
    // The account, or null for a local-only project.
    const project_sync_mode::Synced* synced() const { return std::get_if<project_sync_mode::Synced>(&value); }

    friend bool operator==(const ProjectSyncMode&, const ProjectSyncMode&) = default;
};

struct ProjectSyncState {
    types::project_model::ProjectId project_id;
    ProjectSyncMode mode;
    std::optional<std::string> server_origin;  // trimmed; absent when blank
    std::uint32_t pending_count = 0;
    std::uint32_t failed_count = 0;
    std::optional<std::string> last_error;

    friend bool operator==(const ProjectSyncState&, const ProjectSyncState&) = default;
};

struct ProjectSyncHead {
    types::project_model::RevisionNumber remote_revision_number;
    types::project_model::RevisionNumber local_revision_number;
    std::string content_hash;
    std::string server_origin;

    friend bool operator==(const ProjectSyncHead&, const ProjectSyncHead&) = default;
};

// A document just bound to the server. The texts are the caller's.
struct SyncHeadActivation {
    types::project_model::ProjectId project_id;
    types::project_model::DocumentId document_id;
    std::string_view account_id;
    std::string_view server_origin;
    std::string_view content_hash;
    types::project_model::RevisionNumber remote_revision_number;
    types::project_model::RevisionNumber local_revision_number;
};

// One outbox row as listed; "pending" and "failed" rows alike.
struct PendingSyncIntent {
    utils::Uuid intent_id;
    types::project_model::ProjectId project_id;
    types::project_model::DocumentId document_id;
    types::project_model::RevisionId commit_id;  // the local revision the intent replays
    types::project_model::RevisionNumber local_revision_number;
    std::string account_id;
    std::string server_origin;
    nlohmann::json payload;
    std::uint32_t attempt_count = 0;
    std::optional<std::string> last_error;
    types::project_model::DocumentKind document_kind = types::project_model::DocumentKind::Canvas;
    std::string logical_key;

    friend bool operator==(const PendingSyncIntent&, const PendingSyncIntent&) = default;
};

// One tombstone as listed; a detached one has an empty account.
struct PendingSyncDeletion {
    utils::Uuid deletion_id;
    types::project_model::ProjectId project_id;
    types::project_model::DocumentId document_id;  // gone by now
    types::project_model::DocumentKind document_kind = types::project_model::DocumentKind::CanvasWorkspace;
    std::string logical_key;
    types::project_model::RevisionNumber expected_remote_revision;
    std::string account_id;
    std::string server_origin;
    std::uint32_t attempt_count = 0;
    std::optional<std::string> last_error;

    friend bool operator==(const PendingSyncDeletion&, const PendingSyncDeletion&) = default;
};

// A workspace the server holds under another document id: the local
// document takes that id, keeps its head state as the new seed and records
// the server revision the seed matches.
struct KeyedIdentityReplacement {
    types::project_model::DocumentKind kind = types::project_model::DocumentKind::CanvasWorkspace;
    std::string logical_key;
    types::project_model::ProjectId project_id;
    types::project_model::RevisionNumber expected_revision;  // the local head the caller examined
    types::project_model::DocumentId document_id;            // the server's id
    types::project_model::RevisionNumber remote_revision;
    std::string remote_content_hash;
    std::string server_origin;
    // When given, intents of this account and server may be dropped with the
    // old document; any other account's or server's block the replacement.
    std::optional<std::string> account_id;
};

class ProjectSyncRepository {
public:
    virtual ~ProjectSyncRepository() = default;

    virtual RepositoryResult<ProjectSyncState> project_sync_state(const types::project_model::ProjectId& project_id) = 0;
    virtual RepositoryResult<> set_project_sync_mode(const types::project_model::ProjectId& project_id,
                                                     ProjectSyncMode mode,
                                                     std::optional<std::string_view> server_origin) = 0;
    virtual RepositoryResult<std::optional<ProjectSyncHead>> project_sync_head(
        const types::project_model::ProjectId& project_id, const types::project_model::DocumentId& document_id) = 0;
    virtual RepositoryResult<> activate_project_sync_head(const SyncHeadActivation& activation) = 0;
    virtual RepositoryResult<> set_project_sync_remote_head(const types::project_model::ProjectId& project_id,
                                                            const types::project_model::DocumentId& document_id,
                                                            types::project_model::RevisionNumber remote,
                                                            types::project_model::RevisionNumber local,
                                                            std::string_view content_hash,
                                                            std::string_view server_origin) = 0;
    // The commit time of the document's newest user operation.
    virtual RepositoryResult<std::optional<std::string>> last_user_edit_at(
        const types::project_model::DocumentId& document_id) = 0;

    // In replay order: local revision, creation time, intent id.
    virtual RepositoryResult<std::vector<PendingSyncIntent>> list_project_sync_intents(
        const types::project_model::ProjectId& project_id, std::uint32_t limit) = 0;
    // Every status, detached tombstones included, oldest first.
    virtual RepositoryResult<std::vector<PendingSyncDeletion>> list_project_sync_deletions(
        const types::project_model::ProjectId& project_id, std::uint32_t limit) = 0;
    // The server accepted the intent as `remote_revision`: the head moves and
    // the intent leaves. An intent that is gone or held by another account
    // is left alone.
    virtual RepositoryResult<> acknowledge_sync_intent(const utils::Uuid& intent_id, std::string_view account_id,
                                                       types::project_model::RevisionNumber remote_revision) = 0;
    virtual RepositoryResult<> discard_sync_intent(const utils::Uuid& intent_id, std::string_view account_id) = 0;
    virtual RepositoryResult<> acknowledge_sync_deletion(const utils::Uuid& deletion_id,
                                                         std::string_view account_id) = 0;
    // Makes the tombstones written while the project was local only
    // sendable under `account_id`; returns how many.
    virtual RepositoryResult<std::uint32_t> bind_detached_sync_deletions(
        const types::project_model::ProjectId& project_id, std::string_view account_id,
        std::string_view server_origin) = 0;

    // Deletes a workspace of a synced project at the head the caller saw,
    // leaving a pending tombstone under the project's account. A retry with
    // the same tombstone deletes nothing more.
    virtual RepositoryResult<> delete_keyed_document_with_sync_deletion(
        const types::project_model::ProjectId& project_id, types::project_model::DocumentKind kind,
        std::string_view logical_key, types::project_model::RevisionNumber expected_head,
        const utils::Uuid& deletion_id) = 0;
    // The same for a local-only project: the tombstone is detached, and
    // only written when the workspace ever reached a server.
    virtual RepositoryResult<> delete_keyed_document_with_detached_sync_deletion(
        const types::project_model::ProjectId& project_id, types::project_model::DocumentKind kind,
        std::string_view logical_key, types::project_model::RevisionNumber expected_head,
        const utils::Uuid& deletion_id) = 0;

    // Sync-aware commits, identity replacement and settings conflicts.
    // A local change with its outbox intent, chained after the document's
    // queued intents, or replacing them when the change names the server
    // revision it was based on.
    virtual RepositoryResult<CommitDocumentResult> commit_document_with_sync_intent(
        const CommitDocumentRequest& request, SyncIntentRequest intent,
        std::optional<types::project_model::RevisionNumber> remote_base_revision) = 0;
    // A server state of a document with nothing queued; its head moves to
    // `remote_revision`.
    virtual RepositoryResult<CommitDocumentResult> fast_forward_remote_document(
        const CommitDocumentRequest& request, std::string_view account_id, std::string_view server_origin,
        std::string_view content_hash, types::project_model::RevisionNumber remote_revision) = 0;
    // A server state that wins over whatever the document had queued.
    virtual RepositoryResult<CommitDocumentResult> commit_document_discarding_sync_intents(
        const CommitDocumentRequest& request, std::string_view account_id, std::string_view server_origin,
        types::project_model::RevisionNumber remote_revision) = 0;
    virtual RepositoryResult<types::project_model::DocumentSnapshot> replace_keyed_document_identity(
        const KeyedIdentityReplacement& replacement) = 0;
    // Leaves a failed "conflict" intent for the settings document the caller
    // read as `local_settings`, unless the document already has one queued.
    virtual RepositoryResult<> record_project_settings_conflict(
        const types::project_model::ProjectId& project_id,
        const types::project_model::DocumentSnapshot& local_settings, std::string_view account_id,
        std::string_view server_origin, types::project_model::RevisionNumber expected_revision) = 0;
};

// The sync bookkeeping of one repository, on its connection and under its
// mutex. The repository must outlive it.
class SqliteProjectSync : public ProjectSyncRepository {
public:
    explicit SqliteProjectSync(std::shared_ptr<SqliteProjectRepository> repository)
        : repository_(std::move(repository)) {}

    using ProjectId = types::project_model::ProjectId;
    using DocumentId = types::project_model::DocumentId;
    using RevisionNumber = types::project_model::RevisionNumber;

    RepositoryResult<ProjectSyncState> project_sync_state(const ProjectId& project_id) override;
    RepositoryResult<> set_project_sync_mode(const ProjectId& project_id, ProjectSyncMode mode,
                                             std::optional<std::string_view> server_origin) override;
    RepositoryResult<std::optional<ProjectSyncHead>> project_sync_head(const ProjectId& project_id,
                                                                       const DocumentId& document_id) override;
    RepositoryResult<> activate_project_sync_head(const SyncHeadActivation& activation) override;
    RepositoryResult<> set_project_sync_remote_head(const ProjectId& project_id, const DocumentId& document_id,
                                                    RevisionNumber remote, RevisionNumber local,
                                                    std::string_view content_hash,
                                                    std::string_view server_origin) override;
    RepositoryResult<std::optional<std::string>> last_user_edit_at(const DocumentId& document_id) override;

    RepositoryResult<std::vector<PendingSyncIntent>> list_project_sync_intents(const ProjectId& project_id,
                                                                               std::uint32_t limit) override;
    RepositoryResult<std::vector<PendingSyncDeletion>> list_project_sync_deletions(const ProjectId& project_id,
                                                                                   std::uint32_t limit) override;
    RepositoryResult<> acknowledge_sync_intent(const utils::Uuid& intent_id, std::string_view account_id,
                                               RevisionNumber remote_revision) override;
    RepositoryResult<> discard_sync_intent(const utils::Uuid& intent_id, std::string_view account_id) override;
    RepositoryResult<> acknowledge_sync_deletion(const utils::Uuid& deletion_id, std::string_view account_id) override;
    RepositoryResult<std::uint32_t> bind_detached_sync_deletions(const ProjectId& project_id,
                                                                 std::string_view account_id,
                                                                 std::string_view server_origin) override;

    RepositoryResult<> delete_keyed_document_with_sync_deletion(const ProjectId& project_id,
                                                                 types::project_model::DocumentKind kind,
                                                                 std::string_view logical_key,
                                                                 RevisionNumber expected_head,
                                                                 const utils::Uuid& deletion_id) override;
    RepositoryResult<> delete_keyed_document_with_detached_sync_deletion(const ProjectId& project_id,
                                                                         types::project_model::DocumentKind kind,
                                                                         std::string_view logical_key,
                                                                         RevisionNumber expected_head,
                                                                         const utils::Uuid& deletion_id) override;

    // Sync-aware commits, identity replacement and settings conflicts.
    RepositoryResult<CommitDocumentResult> commit_document_with_sync_intent(
        const CommitDocumentRequest& request, SyncIntentRequest intent,
        std::optional<RevisionNumber> remote_base_revision) override;
    RepositoryResult<CommitDocumentResult> fast_forward_remote_document(const CommitDocumentRequest& request,
                                                                        std::string_view account_id,
                                                                        std::string_view server_origin,
                                                                        std::string_view content_hash,
                                                                        RevisionNumber remote_revision) override;
    RepositoryResult<CommitDocumentResult> commit_document_discarding_sync_intents(
        const CommitDocumentRequest& request, std::string_view account_id, std::string_view server_origin,
        RevisionNumber remote_revision) override;
    RepositoryResult<types::project_model::DocumentSnapshot> replace_keyed_document_identity(
        const KeyedIdentityReplacement& replacement) override;
    RepositoryResult<> record_project_settings_conflict(const ProjectId& project_id,
                                                        const types::project_model::DocumentSnapshot& local_settings,
                                                        std::string_view account_id,
                                                        std::string_view server_origin,
                                                        RevisionNumber expected_revision) override;

    SqliteProjectRepository& repository() const { return *repository_; }

private:
    std::shared_ptr<SqliteProjectRepository> repository_;
};

// The engine's report of one attempt: "pending" or "failed" (any other
// status is refused by the table), its error, and whether it counts as an
// attempt. An intent that is gone or another account's is left alone.
RepositoryResult<> update_intent(SqliteProjectRepository& repository, const utils::Uuid& intent_id,
                                 std::string_view account_id, std::string_view status,
                                 std::optional<std::string_view> last_error, bool count_attempt);
// As `update_intent`, but a deletion the account does not hold is refused.
RepositoryResult<> update_deletion(SqliteProjectRepository& repository, const utils::Uuid& deletion_id,
                                   std::string_view account_id, std::string_view status,
                                   std::optional<std::string_view> last_error, bool count_attempt);

// The body of `SqliteProjectSync::replace_keyed_document_identity`.
RepositoryResult<types::project_model::DocumentSnapshot> replace_keyed_document_identity_impl(
    SqliteProjectRepository& repository, const KeyedIdentityReplacement& replacement);

// A team project queues only its settings edits: the payload's first
// operation carries a payload kind starting "team-project-settings.".
bool is_team_settings_intent(const nlohmann::json& payload);

// Rows of the intent and deletion listings, columns in their order.
sqlite::Result<PendingSyncIntent> pending_sync_intent_from_row(const sqlite::Statement& row);
sqlite::Result<PendingSyncDeletion> pending_sync_deletion_from_row(const sqlite::Statement& row);

namespace project_sync_detail {
// A revision number as the signed column it is stored in; numbers past the
// signed range are refused rather than wrapped to negative values, which
// would let a later head pass the never-backward guard.
sqlite::Result<std::int64_t> stored_revision(types::project_model::RevisionNumber number);
// A stored revision number; negative values read as 0.
types::project_model::RevisionNumber revision_from_column(std::int64_t stored);
// Inserts or replaces the project's synced row.
sqlite::Result<> write_synced_state(const sqlite::Connection& connection, std::string_view project_id,
                                    std::string_view account_id, std::string_view server_origin,
                                    std::string_view now);
// The never-backward head upsert. `guarded` inserts only when the document
// belongs to the project. Returns whether a row changed.
sqlite::Result<bool> upsert_sync_head(const sqlite::Connection& connection, std::string_view project_id,
                                      std::string_view document_id, types::project_model::RevisionNumber remote,
                                      types::project_model::RevisionNumber local, std::string_view content_hash,
                                      std::string_view server_origin, std::string_view now, bool guarded);
}  // namespace project_sync_detail

}  // namespace tavik::state::local_project_repository
