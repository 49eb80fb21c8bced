#include "persistence/open/new_open_support.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "persistence/convert/convert_legacy.hpp"
#include "persistence/convert/timeline_snapshot_text.hpp"
#include "persistence/project_id.hpp"
#include "persistence/project_support.hpp"
#include "commands/project/workspace_detect.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "types/project_path.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;
using types::project_model::DocumentSnapshot;
using types::project_model::ProjectId;

constexpr std::string_view kMissingOrInvalid = "missing-or-invalid";

}  // namespace

TavikError catalog_unavailable_error(const state::LocalProjectCatalog& catalog) {
    auto repository = catalog.repository();
    std::optional<std::string> reason;
    if (!repository && !repository.error().empty()) reason = repository.error();
    return unavailable_catalog_error(reason);
}

TavikError map_repository_error(const repo::RepositoryError& error) { return repository_error(error); }

HydrationPeers open_hydration_peers() {
    HydrationPeers peers;
    peers.read_project_id = [](const fs::path& folder) -> std::optional<utils::Uuid> {
        auto id = read_project_id_blocking(folder);
        if (!id) return std::nullopt;
        return utils::Uuid::parse(*id);
    };
    // No media thumbnail cache exists yet; items come back without one.
    return peers;
}

runtime::Task<Result<std::optional<OpenedProject>>> hydrate_registered_project(
    std::shared_ptr<repo::SqliteProjectRepository> repository, ProjectId project_id, fs::path root) {
    auto row = repository->get_project(project_id);
    if (!row) co_return std::unexpected(map_repository_error(row.error()));
    if (!*row) co_return std::optional<OpenedProject>{};
    // The stored text read into records when it reads cleanly; the tree
    // otherwise, which also repairs a missing, stale or damaged row.
    repo::LocalDocumentHead head;
    std::optional<TimelineSnapshotRecords> records;
    std::optional<DocumentSnapshot> document;
    {
        auto text = repo::load_project_document_head_text(*repository, project_id, DocumentKind::Timeline);
        if (!text) co_return std::unexpected(map_repository_error(text.error()));
        if (*text) {
            records = read_timeline_snapshot_text((*text)->state_json);
            if (records) head = std::move((*text)->head);
        }
    }
    if (!records) {
        auto loaded = repo::load_project_document_by_key(*repository, project_id, DocumentKind::Timeline, "");
        if (!loaded) co_return std::unexpected(map_repository_error(loaded.error()));
        if (!*loaded) co_return std::optional<OpenedProject>{};
        document = std::move(**loaded);
        head = {document->document_id, document->revision, std::move(document->content_hash)};
    }

    const types::WorkspaceEntryPath entry = types::WorkspaceEntryPath::from_root(root.native());
    auto detect = [path = fs::path(entry.entry_path())] { return detect_workspace_storage_mode(path); };
    auto mode = co_await runtime::spawn_blocking(std::move(detect));
    if (!mode) co_return std::unexpected(std::move(mode.error()));

    auto assets = repository->load_project_assets(project_id);
    if (!assets) co_return std::unexpected(map_repository_error(assets.error()));
    HydrationPeers peers = open_hydration_peers();
    auto media = co_await hydrate_assets_off_runtime(std::move(*assets), root, std::move(peers));
    if (!media) co_return std::unexpected(std::move(media.error()));

    types::ProjectState project;
    project.project_info.name = (*row)->display_name;
    project.project_info.file_path = entry.entry_path();
    project.project_info.created_at = (*row)->created_at;
    project.project_info.modified_at = (*row)->modified_at;
    project.media_items = std::move(*media);

    auto bindings = repository->load_project_path_bindings(project_id);
    if (!bindings) co_return std::unexpected(map_repository_error(bindings.error()));
    auto applied = records ? apply_timeline_snapshot_records(project, std::move(*records), *bindings)
                           : apply_timeline_snapshot(project, document->state, *bindings);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    document.reset();

    auto link = [root] { return detect_server_link(root); };
    const bool linked = co_await runtime::spawn_blocking(std::move(link));
    OpenedProject opened;
    opened.applied_timeline = OpenedProject::AppliedTimeline{std::move(head), std::move(*bindings)};
    opened.project = std::move(project);
    opened.project_path = display(root);
    opened.workspace_root = root;
    opened.server_linked = linked;
    opened.storage_mode = *mode;
    co_return std::optional<OpenedProject>(std::move(opened));
}

Result<std::optional<ProjectId>> resolve_open_identity(const std::optional<ProjectId>& requested,
                                                       const std::optional<ProjectId>& found) {
    if (requested && found && *requested != *found) {
        return std::unexpected(
            TavikError(error_kind::ProjectIdentityMismatch{requested->to_string(), found->to_string()}));
    }
    return requested ? requested : found;
}

repo::RepositoryResult<> ensure_open_catalog_ownership(repo::ProjectRepository& repository,
                                                       const ProjectId& project_id,
                                                       const std::optional<repo::CatalogProjectOwnership>& requested) {
    const repo::CatalogProjectOwnership to_record = requested.value_or(repo::CatalogProjectOwnership::personal());
    auto classified =
        repository.classify_project_ownership(project_id, repo::CatalogProjectOwnership::unknown(), to_record);
    if (classified) return {};
    if (const auto* conflict = classified.error().as<repo::repository_error::OwnershipConflict>()) {
        if (conflict->existing == to_record && conflict->requested == to_record) return {};
        // Without a request the stored ownership stands.
        if (!requested) return {};
    }
    return classified;
}

Result<fs::path> canonical_existing_path(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) {
        return std::unexpected(TavikError::io(
            fmt::format("resolve project path {}: {}", display(path), os_error_text(ec.value()))));
    }
    return canonical;
}

runtime::Task<Result<void>> validate_workspace_identity(fs::path folder, ProjectId expected) {
    const std::optional<std::string> found = co_await read_project_id(std::move(folder));
    std::optional<ProjectId> parsed;
    if (found) {
        if (auto id = ProjectId::parse(*found)) parsed = *id;
    }
    if (parsed && *parsed == expected) co_return Result<void>{};
    co_return std::unexpected(TavikError(error_kind::ProjectIdentityMismatch{
        expected.to_string(), parsed ? parsed->to_string() : std::string(kMissingOrInvalid)}));
}

}  // namespace tavik::commands::project
