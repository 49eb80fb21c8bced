#include "commands/history.hpp"

#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/workspace_merge.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/open/new_open_support.hpp"
#include "server/project_sync.hpp"
#include "persistence/save/save_commit.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "commands/project/workspace_detect.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "state/project_sessions.hpp"
#include "types/project_path.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace tavik::commands::history {

namespace {

namespace fs = std::filesystem;
using types::project_model::ProjectId;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::history";
constexpr std::string_view kReloadReason = "workspace-reload";

// Asset id → clip name as the catalogue records it for the project's
// assets; a mapped none means the asset has no clip name.
using RegisteredClipNames = std::map<utils::Uuid, std::optional<std::string>>;

Result<RegisteredClipNames> registered_clip_names(const state::LocalProjectCatalog& catalog,
                                                  const ProjectId& project_id) {
    auto repository = catalog.repository();
    if (!repository) return std::unexpected(project::catalog_unavailable_error(catalog));
    auto assets = (*repository)->load_project_assets(project_id);
    if (!assets) return std::unexpected(TavikError(error_kind::ProjectRepository{assets.error().to_string()}));
    RegisteredClipNames names;
    for (const auto& asset : *assets) {
        std::optional<std::string> clip_name;
        if (asset.metadata.is_object()) {
            if (const auto found = asset.metadata.find("clip_name"); found != asset.metadata.end()) {
                auto read = json::from_value<std::optional<std::string>>(*found);
                if (!read) return std::unexpected(TavikError::serialization(read.error().to_string()));
                clip_name = std::move(*read);
            }
        }
        names.insert_or_assign(asset.asset_id.uuid(), std::move(clip_name));
    }
    return names;
}

// Merging, overlaying and the catalogue read are file and database work:
// all of it runs on the blocking pool, the window untouched.
Result<types::ProjectState> read_project_state(const fs::path& root, const state::LocalProjectCatalog& catalog,
                                               const std::optional<ProjectId>& project_id) {
    auto merged = bridge::workspace_to_project_from_tavik_dir(root / ".tavik", root);
    if (!merged) {
        return std::unexpected(TavikError(
            error_kind::ProjectCorrupted{"Reverted workspace failed to reload: " + merged.error().display()}));
    }
    types::ProjectState state = std::move(*merged);
    if (!project_id) {
        if (auto overlaid = project::media_bin_index::overlay_media_items(root, state.media_items); !overlaid) {
            return std::unexpected(std::move(overlaid.error()));
        }
        return state;
    }
    auto names = registered_clip_names(catalog, *project_id);
    if (!names) return std::unexpected(std::move(names.error()));
    // The catalogue is the authority for the clip names of its assets; media
    // without an asset keep what the workspace files gave them.
    for (types::MediaItem& item : state.media_items) {
        if (const auto found = names->find(item.id); found != names->end()) item.clip_name = found->second;
    }
    return state;
}

}  // namespace

runtime::Task<Result<types::ProjectState>> reload_project_state(fs::path root,
                                                                const state::LocalProjectCatalog& catalog,
                                                                std::optional<ProjectId> project_id) {
    auto work = [&root, &catalog, &project_id] { return read_project_state(root, catalog, project_id); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<types::ProjectState> apply_reloaded_project_locked(state::app::AppState& state,
                                                                 types::ProjectState reloaded,
                                                                 state::app::ProjectStorageMode mode) {
    auto& domain = state.project;
    types::ProjectState answer = reloaded;
    commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
    locks.history().clear();
    {
        types::ProjectState* project = co_await locks.write_project();
        {
            // Bound to the new project: edits recorded against the old one
            // must never be replayed onto it.
            auto journal = domain.timeline_journal();
            journal->clear(reloaded);
        }
        *project = std::move(reloaded);
        locks.release_project();
    }
    state.bump_sequence_version();
    co_await domain.install_storage_mode(mode);
    {
        // The files on disk are no longer what the writer last wrote from
        // this window: the next save rewrites every one.
        auto written = co_await domain.written_files.lock();
        written->clear();
    }
    co_await domain.dirty->clear();
    {
        // The next history commit must be a new one, never an amend of a
        // commit made before the reload.
        auto last_commit = co_await domain.last_commit.lock();
        *last_commit = std::nullopt;
    }
    co_return answer;
}

runtime::Task<Result<types::ProjectState>> reload_project_from_disk(platform::AppHandle* app,
                                                                    std::shared_ptr<state::ProjectSession> session) {
    const std::shared_ptr<state::app::AppState> state = session->shared_state();
    auto& domain = state->project;
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(*app);

    types::ProjectState answer;
    {
        auto lifecycle = co_await domain.lifecycle->lock();
        std::shared_ptr<state::GitRepo> repo;
        {
            auto slot = co_await domain.git_repo.read();
            repo = *slot;
        }
        if (!repo) {
            co_return std::unexpected(
                TavikError(error_kind::Versioning{"no project is open — open or create a project first"}));
        }
        // `<root>/.tavik/` names the same folder as `<root>/.tavik`.
        const fs::path managed = repo->path().has_filename() ? repo->path() : repo->path().parent_path();
        const fs::path root = managed.has_parent_path() ? managed.parent_path() : managed;
        std::optional<ProjectId> project_id;
        {
            auto id = co_await domain.project_id.read();
            project_id = *id;
        }

        auto reloaded = co_await reload_project_state(root, catalog, project_id);
        if (!reloaded) co_return std::unexpected(std::move(reloaded.error()));

        const fs::path entry(types::WorkspaceEntryPath::from_root(root.native()).entry_path());
        auto detect = [&entry] { return project::detect_workspace_storage_mode(entry); };
        auto mode = co_await runtime::spawn_blocking(std::move(detect));
        if (!mode) co_return std::unexpected(std::move(mode.error()));

        if (project_id) {
            std::string reason(kReloadReason);
            const ProjectId id = *project_id;
            auto recorded = co_await project::persist_reloaded_timeline_authority(catalog, *reloaded,
                                                                                  std::move(reason), id);
            if (!recorded) co_return std::unexpected(std::move(recorded.error()));
        }
        // Nothing in the window has changed up to here; from here nothing fails.
        answer = co_await apply_reloaded_project_locked(*state, std::move(*reloaded), *mode);
    }
    log::info(kLogTarget, "project reloaded from disk");
    project::emit_history_updated(app);
    project::project_sync::spawn_project_sync_flush(*app, *state);
    co_return answer;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "reload_project_from_disk", &reload_project_from_disk,
                             ipc::arg::app("appHandle"), ipc::arg::session("state"));
}

}  // namespace tavik::commands::history
