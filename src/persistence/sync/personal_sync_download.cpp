#include "persistence/sync/personal_sync_download.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bridge/project_to_ast.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/read.hpp"
#include "bridge/sidecar/server_link.hpp"
#include "bridge/workspace_merge.hpp"
#include "commands/collab/materialize_workspace.hpp"
#include "commands/project/new_open_create.hpp"
#include "commands/project/personal_sync.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/creation_gate.hpp"
#include "persistence/open/new_managed.hpp"
#include "persistence/open/new_open_team.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_head.hpp"
#include "persistence/sync/project_sync_timeline_wire.hpp"
#include "server/client.hpp"
#include "server/personal_sync_projects.hpp"
#include "server/project_documents.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/personal_sync_replica.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::personal_sync {

namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

const std::string* text_member(const nlohmann::json& state, const char* key) {
    if (!state.is_object()) return nullptr;
    const auto found = state.find(key);
    return found != state.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Removes the folder this download made unless it is kept; a failure of the
// removal is ignored, the download's own error is the one answered.
class MadeFolder {
public:
    explicit MadeFolder(fs::path folder) : folder_(std::move(folder)) {}
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;
    ~MadeFolder() {
        if (kept_) return;
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    void keep() { kept_ = true; }

private:
    fs::path folder_;
    bool kept_ = false;
};

constexpr std::string_view kDownloadLogTarget = "tavik_app_lib::commands::project::personal_sync";

// The server's timeline put into the downloaded project and its entry file,
// before the catalogue adopts the folder.
runtime::Task<Result<void>> install_downloaded_timeline(types::ProjectState& project, const nlohmann::json& state,
                                                        const fs::path& folder) {
    auto placed = project_sync_timeline_document::apply_portable_timeline_document(project, state, folder);
    if (!placed) co_return std::unexpected(std::move(placed.error()));
    auto tree = bridge::project_to_ast_inner(project, true, false);
    if (!tree) co_return std::unexpected(tree.error().to_tavik_error());
    // The sidecar carries what the entry file does not (sequence ids and
    // names, bins, clip state); its identity and server link stay.
    const fs::path meta_path = folder / ".tavik" / "meta.json";
    std::string old_text;
    {
        std::ifstream in(meta_path, std::ios::binary);
        old_text.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto old_meta = bridge::sidecar::read_app_meta_text(old_text);
    if (!old_meta) co_return std::unexpected(TavikError::serialization(old_meta.error().to_string()));
    bridge::sidecar::AppMeta meta = bridge::sidecar::extract_app_meta(project, old_meta->server);
    bridge::sidecar::attach_caption_documents_meta(meta, project);
    meta.version = old_meta->version;
    meta.project_id = old_meta->project_id;
    meta.name = old_meta->name;
    auto meta_text = bridge::sidecar::write_app_meta_pretty(meta);
    if (!meta_text) co_return std::unexpected(TavikError::serialization(meta_text.error().to_string()));

    fs::path entry = folder / ".tavik" / "project.tavik";
    std::string text = taviklang::printer::print(*tree);
    auto written = co_await utils::write_bytes_atomic(std::move(entry), std::move(text));
    if (!written) co_return std::unexpected(TavikError::io("write the downloaded Timeline: " + written.error().to_string()));
    fs::path meta_at = meta_path;
    std::string meta_bytes = std::move(*meta_text);
    auto meta_written = co_await utils::write_bytes_atomic(std::move(meta_at), std::move(meta_bytes));
    if (!meta_written) {
        co_return std::unexpected(TavikError::io("write the downloaded Timeline: " + meta_written.error().to_string()));
    }
    co_return Result<void>{};
}

nlohmann::json initial_layout() {
    return {{"version", 3}, {"activeTabId", nullptr}, {"tabs", nlohmann::json::array()}};
}

}  // namespace

Result<void> validate_bundle(const server::SyncedPersonalProjectBundle& bundle, const ProjectId& project_id) {
    const std::string id = project_id.to_string();
    const std::string* state_id = text_member(bundle.settings.state, "projectId");
    if (bundle.project_id != id || bundle.settings.project_id != id || state_id == nullptr || *state_id != id) {
        return std::unexpected(repository_error(std::string("Synced Project settings belong to another Project")));
    }
    for (const auto& workspace : bundle.workspaces) {
        const std::string* workspace_id = text_member(workspace.state, "workspaceId");
        if (workspace.project_id != id || workspace.kind != "canvas-workspace" || workspace_id == nullptr ||
            *workspace_id != workspace.logical_key) {
            return std::unexpected(repository_error(std::string("Synced AI Studio workspace identity is invalid")));
        }
    }
    return {};
}

Result<std::vector<repo::PersonalSyncReplicaDocument>> replica_documents(
    const server::AccountBearer& bearer, const ProjectId& project_id, const server::SyncedPersonalProjectBundle& bundle) {
    std::vector<repo::PersonalSyncReplicaDocument> documents;
    auto settings_id = DocumentId::parse(bundle.settings.document_id);
    if (!settings_id) return std::unexpected(repository_error(std::string(settings_id.error())));
    repo::PersonalSyncReplicaDocument settings;
    settings.document = repo::CreateDocumentRequest{bundle.settings.content_hash, bundle.settings.state, project_id,
                                                    *settings_id, bundle.settings.schema_version,
                                                    DocumentKind::ProjectSettings};
    settings.remote_content_hash = bundle.settings.content_hash;
    settings.remote_revision = types::project_model::RevisionNumber{bundle.settings.revision};
    documents.push_back(std::move(settings));

    for (const auto& workspace : bundle.workspaces) {
        if (!workspace.state.is_object()) {
            return std::unexpected(repository_error(std::string("Synced workspace is invalid")));
        }
        nlohmann::json state = workspace.state;
        state["ownerUserId"] = bearer.user_id;
        state["scope"] = nlohmann::json{{"kind", "private"}};
        state["participantUserIds"] = nlohmann::json::array({bearer.user_id});
        auto hash = repo::state_content_hash(state);
        if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));
        auto id = DocumentId::parse(workspace.document_id);
        if (!id) return std::unexpected(repository_error(std::string(id.error())));
        repo::PersonalSyncReplicaDocument document;
        document.document = repo::CreateDocumentRequest{std::move(*hash), std::move(state), project_id, *id,
                                                        workspace.schema_version, DocumentKind::CanvasWorkspace};
        document.logical_key = workspace.logical_key;
        document.remote_content_hash = workspace.content_hash;
        document.remote_revision = types::project_model::RevisionNumber{workspace.revision};
        documents.push_back(std::move(document));
    }
    return documents;
}

runtime::Task<Result<fs::path>> download_personal_sync_project_inner(const state::LocalProjectCatalog& catalog,
                                                                     const server::TavikServerClient& client,
                                                                     std::string project_text) {
    auto gate = co_await create_local_project_gate().lock();
    auto parsed = ProjectId::parse(project_text);
    if (!parsed) co_return std::unexpected(repository_error(std::string(parsed.error())));
    const ProjectId project_id = *parsed;
    auto captured = co_await client.capture_account_bearer("en");
    if (!captured) co_return std::unexpected(repository_error(captured.error()));
    const server::AccountBearer bearer = *captured;
    std::string asked = project_text;  // as the page wrote it
    auto bundle = co_await server::get_synced_personal_project_with_account(client, std::move(asked), bearer);
    if (!bundle) co_return std::unexpected(repository_error(bundle.error()));
    std::string timeline_project = project_id.to_string();
    auto timeline = co_await server::project_documents::get_timeline_document_with_account(client, bearer,
                                                                                            std::move(timeline_project));
    if (!timeline) co_return std::unexpected(repository_error(timeline.error()));
    auto current = co_await require_account(client, bearer);
    if (!current) co_return std::unexpected(std::move(current.error()));
    if (auto valid = validate_bundle(*bundle, project_id); !valid) co_return std::unexpected(std::move(valid.error()));

    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(repository_error(std::string("Local project catalog unavailable")));
    auto location = (*repository)->resolve_project_location(project_id);
    if (!location) co_return std::unexpected(repository_error(location.error().to_string()));
    if (*location) {
        co_return std::unexpected(repository_error("Project already has a local location: " + (*location)->string()));
    }
    const std::string* name = text_member(bundle->settings.state, "name");
    if (name == nullptr) co_return std::unexpected(repository_error(std::string("Synced project has no name")));
    // The server's timeline comes with the download when it is one this
    // build can install as it stands: the protocol's version and a content
    // hash that matches its state.
    if (*timeline) {
        auto hash = project_sync_timeline_document::document_hash((*timeline)->state);
        if (!project_sync_timeline_wire::is_version_two((*timeline)->state) || !hash ||
            *hash != (*timeline)->content_hash) {
            co_return std::unexpected(repository_error(std::string("Server returned an invalid Timeline document")));
        }
    }
    auto videos = managed_videos_dir::resolve();
    if (!videos) co_return std::unexpected(std::move(videos.error()));

    // The folder's server link is written with its first files: the project
    // id as the page asked for it, personal, this account on this server.
    bridge::sidecar::ServerLink link;
    link.project_id = project_text;
    link.ownership_kind = "personal";
    link.server_origin = bearer.base_url;
    link.account_id = bearer.user_id;
    // Built as the team roads build an owned folder, with the link in its
    // first metadata; a failure part-way takes the folder away again.
    fs::path parent = *videos / "Tavik";
    std::string canonical_id = project_id.to_string();
    std::string folder_name = *name;
    nlohmann::json settings = bundle->settings.state;
    nlohmann::json layout = initial_layout();
    tavik::commands::collab::OwnedWorkspaceExtras extras;
    extras.link = std::move(link);
    extras.remove_on_failure = true;
    auto made = co_await tavik::commands::collab::materialize_owned_workspace(std::move(parent), std::move(canonical_id),
                                                             std::move(folder_name), std::move(settings),
                                                             std::move(layout), std::move(extras));
    if (!made) co_return std::unexpected(std::move(made.error()));
    const fs::path folder = *made;
    MadeFolder cleanup(folder);

    std::error_code ec;
    if (!fs::remove(folder / ".tavik" / "ai-studio" / "space-graph.json", ec)) {
        co_return std::unexpected(TavikError::from_io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    auto project = bridge::workspace_to_project(folder);
    if (!project) {
        co_return std::unexpected(TavikError(error_kind::ProjectCorrupted{project.error().display()}));
    }
    if (*timeline) {
        auto installed = co_await install_downloaded_timeline(*project, (*timeline)->state, folder);
        if (!installed) co_return std::unexpected(std::move(installed.error()));
    }
    auto adoption = co_await build_workspace_adoption_with_canvas(std::nullopt, project_id.uuid(), folder, *project);
    if (!adoption) co_return std::unexpected(std::move(adoption.error()));
    // The builder cannot know the folder's owner; a downloaded replica is
    // this account's personal project.
    adoption->ownership = repo::CatalogProjectOwnership::personal();
    auto still = co_await require_account(client, bearer);
    if (!still) co_return std::unexpected(std::move(still.error()));
    auto documents = replica_documents(bearer, project_id, *bundle);
    if (!documents) co_return std::unexpected(std::move(documents.error()));
    auto adopted = repo::adopt_personal_sync_replica(**repository, *adoption, bearer.user_id, bearer.base_url,
                                                     *documents);
    if (!adopted) co_return std::unexpected(repository_error(adopted.error().to_string()));
    if (*timeline) {
        // Without the head the first flush still agrees (both sides hold the
        // same document), so a failure here is no reason to undo the download.
        server::AccountBearer owner = bearer;
        nlohmann::json agreed = (*timeline)->state;
        auto head = co_await project_sync_timeline_head::record_downloaded_head(project_id, std::move(owner),
                                                                               (*timeline)->revision, std::move(agreed));
        if (!head) {
            log::warn(kDownloadLogTarget, "project sync: the downloaded Timeline head was not recorded",
                      {{"error", head.error().to_string()}});
        }
    }
    cleanup.keep();
    co_return folder;
}

}  // namespace tavik::commands::project::personal_sync
