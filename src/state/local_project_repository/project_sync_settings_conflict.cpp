// A conflict met while pushing the project settings is kept as a failed
// outbox intent pointing at the local settings revision, so it survives a
// restart until Project Sync resolves it. The settings keep their content.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "state/local_project_repository/current_state.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_support.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::DocumentSnapshot;
using types::project_model::ProjectId;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;
using namespace project_sync_detail;

namespace {

template <class T = void>
using Result = RepositoryResult<T>;

struct StoredSettings {
    std::string kind;
    RevisionNumber head;
    std::uint32_t schema_version = 0;
    std::optional<std::string> head_revision_id;  // none when the head's row is missing
};

Result<std::optional<StoredSettings>> stored_settings(const Connection& c, const DocumentSnapshot& local,
                                                      const ProjectId& project) {
    auto stmt = c.prepare(
        "SELECT d.kind, d.head_revision_number, d.schema_version, r.id FROM documents d "
        "LEFT JOIN revisions r ON r.id = d.head_revision_id WHERE d.id = ?1 AND d.project_id = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(local.document_id.to_string(), project.to_string()); !b) {
        return std::unexpected(b.error());
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredSettings>();
    const auto schema = stmt->int64(2);
    return std::optional<StoredSettings>(StoredSettings{
        stmt->text(0), revision_from_column(stmt->int64(1)),
        schema <= 0 ? 0u : static_cast<std::uint32_t>(std::min<std::int64_t>(schema, UINT32_MAX)),
        stmt->optional_text(3)});
}

// The revision the marker points to when the head has no row of its own:
// one system operation, the state left as it is.
CommitDocumentRequest conflict_anchor(const DocumentSnapshot& local, RevisionNumber head) {
    types::project_model::OperationEnvelope op;
    op.operation_id = utils::Uuid::v4();
    op.document_id = local.document_id;
    op.base_revision = head;
    op.actor = {"project-sync", types::project_model::ActorKind::System, "local"};
    op.payload = {{"kind", "project-settings.conflict-anchor"}};
    op.client_created_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    CommitDocumentRequest request;
    request.commit_id = RevisionId::random();
    request.document_id = local.document_id;
    request.expected_revision = head;
    request.operations.push_back(std::move(op));
    request.snapshot = local.state;
    request.content_hash = local.content_hash;
    return request;
}

}  // namespace

RepositoryResult<> SqliteProjectSync::record_project_settings_conflict(const ProjectId& project_id,
                                                                      const DocumentSnapshot& local_settings,
                                                                      std::string_view account_id,
                                                                      std::string_view server_origin,
                                                                      RevisionNumber expected_revision) {
    return repository_->write([&](const Connection& c) -> Result<> {
        auto stored = stored_settings(c, local_settings, project_id);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return std::unexpected(invalid("Project settings disappeared while recording a sync conflict"));
        const auto& settings = **stored;
        if (settings.kind != "project-settings") {
            return std::unexpected(invalid("Project Sync conflict marker requires Project settings"));
        }
        if (settings.head != local_settings.revision) {
            return std::unexpected(repository_error::RevisionConflict{local_settings.revision, settings.head});
        }
        auto current =
            current_state::load_current_snapshot(c, local_settings.document_id, settings.schema_version, settings.head);
        if (!current) return std::unexpected(current.error());
        if (current->content_hash != local_settings.content_hash || current->state != local_settings.state) {
            return std::unexpected(invalid("Project settings content changed while recording a sync conflict"));
        }
        {
            auto stmt = c.prepare(
                "SELECT account_id, server_origin FROM project_sync_state WHERE project_id = ?1 AND mode = 'synced'");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(project_id.to_string()); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row || stmt->text(0) != account_id || stmt->text(1) != server_origin) {
                return std::unexpected(invalid("Project Sync account or server changed during conflict recording"));
            }
        }
        // One marker at most: any queued intent already stands for the
        // document's unsent state.
        auto queued = c.query_int64(
            "SELECT COUNT(*) FROM project_sync_outbox WHERE project_id = ?1 AND document_id = ?2",
            project_id.to_string(), local_settings.document_id.to_string());
        if (!queued) return std::unexpected(queued.error());
        if (*queued > 0) return {};

        std::string commit_id;
        RevisionNumber local_revision = settings.head;
        if (settings.head_revision_id) {
            commit_id = *settings.head_revision_id;
        } else {
            const auto anchor = conflict_anchor(local_settings, settings.head);
            auto committed = commit_document_in_transaction(c, anchor, project_id.to_string());
            if (!committed) return std::unexpected(committed.error());
            commit_id = anchor.commit_id.to_string();
            local_revision = committed->revision_number;
        }
        const nlohmann::json payload = {
            {"commit_id", commit_id}, {"conflict_marker", true}, {"expected_revision", expected_revision.value}};
        auto text = compact_json(payload);
        if (!text) return std::unexpected(text.error());
        auto local = stored_revision(local_revision);
        if (!local) return std::unexpected(local.error());
        return c.execute(
            "INSERT INTO project_sync_outbox(intent_id, project_id, document_id, commit_id, local_revision_number, "
            "account_id, server_origin, payload_json, status, attempt_count, last_error, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'failed', 0, 'conflict', ?9, ?9)",
            utils::Uuid::v4().to_string(), project_id.to_string(), local_settings.document_id.to_string(), commit_id,
            *local, account_id, server_origin, *text, sqlite::now_text());
    });
}

}  // namespace tavik::state::local_project_repository
