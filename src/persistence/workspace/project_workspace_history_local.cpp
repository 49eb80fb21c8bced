#include "persistence/workspace/project_workspace_history_local.hpp"

#include <limits>

#include "persistence/workspace/project_workspace_history_document.hpp"
#include "state/local_project_repository/document_snapshots.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project_workspace_history_local {

namespace repo = state::local_project_repository;
namespace wire = project_workspace_history_document;
namespace ws = project_workspaces_repository;
using nlohmann::json;
using types::project_model::DocumentId;
using types::project_model::DocumentSnapshot;
using types::project_model::RevisionNumber;

namespace {

template <class T>
std::unexpected<std::string> repository_failure(const repo::RepositoryResult<T>& result) {
    return std::unexpected(result.error().to_string());
}

// The workspace's document, found before a team project is refused, so that
// a missing workspace is reported as missing whoever owns the project.
Checked<DocumentId> workspace_document(const Repository& repository, const ProjectId& project_id,
                                       std::string_view workspace_id) {
    auto current = ws::load_required_local_workspace(repository, project_id, workspace_id);
    if (!current) return std::unexpected(current.error());
    auto owner = ws::team_owner_id(repository, project_id);
    if (!owner) return std::unexpected(owner.error());
    if (*owner) {
        return std::unexpected(std::string("Team Projects use server authority and do not have personal Workspaces"));
    }
    return current->document_id;
}

Checked<DocumentSnapshot> stored_revision(const Repository& repository, const DocumentId& document,
                                          std::uint64_t revision) {
    auto loaded = repo::history::load_document_revision(*repository, document, RevisionNumber{revision});
    if (!loaded) return repository_failure(loaded);
    if (!*loaded) return std::unexpected("Canvas revision not found: " + std::to_string(revision));
    return std::move(**loaded);
}

}  // namespace

Checked<json> list_local_history(const Repository& repository, const ProjectId& project_id,
                                 std::string_view project_id_text, std::string_view workspace_id,
                                 std::optional<std::uint64_t> before, std::uint16_t page_size) {
    auto document = workspace_document(repository, project_id, workspace_id);
    if (!document) return std::unexpected(document.error());
    std::optional<RevisionNumber> cursor;
    if (before) cursor = RevisionNumber{*before};
    // One row more than the page: its presence says an older page exists,
    // without counting the revisions.
    auto revisions = repo::list_document_revisions(*repository, *document, cursor,
                                                   static_cast<std::uint32_t>(page_size) + 1);
    if (!revisions) return repository_failure(revisions);
    const std::size_t fetched = revisions->size();
    if (fetched > page_size) revisions->resize(page_size);
    auto snapshots = repo::list_document_snapshots(*repository, *document);
    if (!snapshots) return repository_failure(snapshots);
    json items = json::array();
    for (const auto& revision : *revisions) {
        items.push_back(wire::local_history_summary(revision, *snapshots, project_id_text, workspace_id));
    }
    json next = nullptr;
    if (fetched > page_size && !revisions->empty()) next = revisions->back().revision_number.value;
    return json{{"items", std::move(items)}, {"next_before_revision", next}, {"history_available_from_revision", 0}};
}

Checked<json> get_local_history_detail(const Repository& repository, const ProjectId& project_id,
                                       std::string_view project_id_text, std::string_view workspace_id,
                                       std::uint64_t revision) {
    auto document = workspace_document(repository, project_id, workspace_id);
    if (!document) return std::unexpected(document.error());
    auto stored = stored_revision(repository, *document, revision);
    if (!stored) return std::unexpected(stored.error());
    if (revision == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(std::string("Canvas revision is too large"));
    }
    auto rows = repo::list_document_revisions(*repository, *document, RevisionNumber{revision + 1}, 1);
    if (!rows) return repository_failure(rows);
    if (rows->empty() || rows->front().revision_number.value != revision) {
        return std::unexpected("Canvas revision summary not found: " + std::to_string(revision));
    }
    auto snapshots = repo::list_document_snapshots(*repository, *document);
    if (!snapshots) return repository_failure(snapshots);
    json detail = wire::local_history_summary(rows->front(), *snapshots, project_id_text, workspace_id);
    detail["document"] = std::move(stored->state);
    return detail;
}

Checked<json> create_local_named_snapshot(const Repository& repository, std::string name,
                                          std::string_view project_id_text, std::string_view workspace_id,
                                          std::string_view user_id, std::string_view snapshot_id,
                                          const ProjectId& project_id, std::uint64_t revision) {
    auto document = workspace_document(repository, project_id, workspace_id);
    if (!document) return std::unexpected(document.error());
    auto id = utils::Uuid::parse(snapshot_id);
    if (!id) return std::unexpected(std::string("Snapshot ID must be a UUID"));
    repo::CreateSnapshotRequest request{std::move(name), std::string(user_id), *id, *document,
                                        RevisionNumber{revision}};
    auto created = repo::create_document_snapshot(*repository, request);
    if (!created) return repository_failure(created);
    return wire::snapshot_wire(created->snapshot, project_id_text, workspace_id);
}

Checked<std::uint64_t> restore_local_named_snapshot(const Repository& repository, const ProjectId& project_id,
                                                    std::string_view workspace_id, std::string_view user_id,
                                                    std::string_view snapshot_id, std::string_view commit_id,
                                                    std::uint64_t expected_head_revision) {
    auto document = workspace_document(repository, project_id, workspace_id);
    if (!document) return std::unexpected(document.error());
    auto id = utils::Uuid::parse(snapshot_id);
    if (!id) return std::unexpected(std::string("Snapshot ID must be a UUID"));
    auto snapshots = repo::list_document_snapshots(*repository, *document);
    if (!snapshots) return repository_failure(snapshots);
    const repo::NamedDocumentSnapshot* snapshot = nullptr;
    for (const auto& s : *snapshots) {
        if (s.snapshot_id == *id) {
            snapshot = &s;
            break;
        }
    }
    if (snapshot == nullptr) return std::unexpected(std::string("Canvas Snapshot not found"));
    auto commit = utils::Uuid::parse(commit_id);
    if (!commit) return std::unexpected(std::string("Restore commit ID must be a UUID"));
    // Every value comes from the snapshot and the page's ids, so a retried
    // restore sends the very same commit and the repository recognises it.
    repo::RestoreRevisionRequest request{ws::local_actor(std::string(user_id)),
                                         types::project_model::RevisionId(*commit),
                                         *commit,
                                         *document,
                                         snapshot->revision_number,
                                         RevisionNumber{expected_head_revision},
                                         snapshot->created_at};
    auto restored = repo::restore_document_revision(*repository, request);
    if (!restored) return repository_failure(restored);
    return restored->revision_number.value;
}

Checked<DraftSource> historical_local_source(const Repository& repository, const ProjectId& project_id,
                                             std::string_view workspace_id, std::uint64_t revision) {
    auto document = workspace_document(repository, project_id, workspace_id);
    if (!document) return std::unexpected(document.error());
    auto stored = stored_revision(repository, *document, revision);
    if (!stored) return std::unexpected(stored.error());
    auto workspace = ws::local_workspace_from_snapshot("local-project", workspace_id, *stored);
    if (!workspace) return std::unexpected(workspace.error());
    return DraftSource{std::move(workspace->title), std::move(stored->state), std::move(workspace->linked_shot_ids)};
}

Checked<json> create_local_draft_from_history(const Repository& repository, std::string_view project_id_text,
                                              std::string_view source_workspace_id, std::string_view owner_user_id,
                                              const DraftSource& source, const ProjectId& project_id,
                                              std::uint64_t revision) {
    const std::string workspace_id = utils::Uuid::v4().to_string();
    const json* pages = source.document.is_object() && source.document.contains("pages")
                            ? &source.document["pages"]
                            : nullptr;
    if (pages == nullptr || !pages->is_array()) {
        return std::unexpected(std::string("Historical Canvas pages must be an array"));
    }
    std::vector<std::string> page_ids;
    page_ids.reserve(pages->size());
    for (std::size_t i = 0; i < pages->size(); ++i) page_ids.push_back(utils::Uuid::v4().to_string());
    std::string title = source.title + " \xE2\x80\x94 revision " + std::to_string(revision);
    auto draft = wire::clone_history_document_as_private_draft(source.document, workspace_id, page_ids,
                                                               std::move(title), std::string(owner_user_id),
                                                               source.linked_shot_ids);
    if (!draft) return std::unexpected(draft.error());
    auto stored = ws::create_local_workspace_in_repository(repository, project_id, project_id_text, *draft);
    if (!stored) return std::unexpected(stored.error());
    if (stored->workspace_id == source_workspace_id) {
        return std::unexpected(std::string("History Draft must receive a fresh Workspace identity"));
    }
    return json{{"workspace_id", stored->workspace_id},
                {"project_id", stored->project_id},
                {"revision", stored->revision}};
}

}  // namespace tavik::commands::project_workspace_history_local
