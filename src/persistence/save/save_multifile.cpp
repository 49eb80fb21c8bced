#include "persistence/save/save_multifile.hpp"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "state/auto_save/restore_transaction.hpp"
#include "persistence/ai_studio/ai_studio_graph_save.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/dirs.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/open/new_open_companions.hpp"
#include "persistence/open/new_open_support.hpp"
#include "persistence/project_id.hpp"
#include "commands/project/project_location.hpp"
#include "persistence/save/save_registration.hpp"
#include "persistence/save/save_snapshot.hpp"
#include "persistence/save/save_target.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "persistence/server/server_link.hpp"
#include "commands/project/watch.hpp"
#include "persistence/workspace/workspace_copies.hpp"
#include "commands/project/workspace_detect.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/recent_projects.hpp"
#include "types/project.hpp"
#include "types/project_path.hpp"
#include "utils/json/json.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

using SavedAt = std::chrono::sys_time<std::chrono::nanoseconds>;

runtime::Task<Result<void>> create_target_folder(fs::path root) {
    auto work = [root = std::move(root)]() -> Result<void> {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) return std::unexpected(TavikError::io(fmt::format("create workspace folder: {}", ec.message())));
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

// The folder's own name, when it is text; a save into another folder names
// the project after it.
std::optional<std::string> folder_name(const fs::path& root) {
    fs::path normal = root.lexically_normal();
    std::string name = normal.filename().string();
    if (name.empty()) name = normal.parent_path().filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (utils::lossy_utf8(name) != name) return std::nullopt;
    return name;
}

// The canvas of the project as the catalogue holds it, else the graph file
// of the folder the project lives in; none when neither exists.
runtime::Task<Result<std::optional<std::string>>> load_authoritative_canvas(
    state::app::AppState& state, const std::optional<state::LocalProjectCatalog>& catalog) {
    std::optional<ProjectId> project_id;
    {
        auto held = co_await state.project.project_id.read();
        project_id = *held;
    }
    if (catalog && project_id) {
        auto repository = catalog->repository();
        if (!repository) {
            std::string reason = repository.error().empty() ? "local project catalog unavailable" : repository.error();
            co_return std::unexpected(TavikError(error_kind::ProjectRepository{std::move(reason)}));
        }
        auto load = [repository = *repository, id = *project_id] {
            return state::local_project_repository::load_project_document_by_key(*repository, id,
                                                                                 DocumentKind::Canvas, "");
        };
        auto document = co_await runtime::spawn_blocking(std::move(load));
        if (!document) co_return std::unexpected(map_repository_error(document.error()));
        if (*document) {
            auto text = json::to_text((*document)->state);
            if (!text) co_return std::unexpected(TavikError::serialization(text.error().to_string()));
            co_return std::optional<std::string>(std::move(*text));
        }
    }
    // read_graph takes the folder from the project before it returns, so the
    // read lock is not held while the file is read.
    std::optional<runtime::Task<Result<std::optional<std::string>>>> pending;
    {
        auto project = co_await state.project.project.read();
        pending.emplace(read_graph(*project));
    }
    co_return co_await std::move(*pending);
}

// The graph a save into another folder carries there, its paths moved from
// the folder the project leaves.
runtime::Task<Result<std::optional<PreparedGraph>>> prepare_carried_graph(state::app::AppState& state,
                                                                          std::string canvas,
                                                                          std::optional<fs::path> current,
                                                                          fs::path root) {
    types::ProjectState project;
    std::map<utils::Uuid, types::MediaItem> cache;
    {
        auto live = co_await state.project.project.read();
        auto media = co_await state.project.media_by_id.read();
        project = *live;
        cache = *media;
    }
    auto prepared = co_await prepare_graph_persistence(std::move(canvas), project, cache);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    if (current) {
        auto remapped = remap_prepared_graph_paths(*prepared, *current, root);
        if (!remapped) co_return std::unexpected(std::move(remapped.error()));
    }
    co_return std::optional<PreparedGraph>(std::move(*prepared));
}

// The folder's stored id, or a new one for a folder without one. A stored id
// that is not a UUID is refused: replacing it would give the folder another
// identity than the catalogue and the server know it by.
runtime::Task<Result<ProjectId>> project_id_for_target(fs::path root) {
    std::optional<std::string> stored = co_await read_stored_project_id(std::move(root));
    const std::string text = stored ? *stored : new_project_id();
    auto id = ProjectId::parse(text);
    if (!id) {
        co_return std::unexpected(
            TavikError(error_kind::ProjectRepository{fmt::format("workspace generated an invalid project_id: {}", id.error())}));
    }
    co_return *id;
}

// A bin-index copy whose task dies is a failure of the save, not a crash.
runtime::Task<Result<void>> copy_bin_index(fs::path from, fs::path to) {
    auto work = [from = std::move(from), to = std::move(to)] { return media_bin_index::copy_for_save_as(from, to); };
    try {
        co_return co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return std::unexpected(TavikError::internal(fmt::format("copy MediaBin index panicked: {}", e.what())));
    }
}

// The window's cached media follow the project into its new folder; a
// project that had no folder keeps nothing cached from before.
runtime::Task<void> install_saved_media_cache_state(state::app::AppState& state, const std::optional<fs::path>& current,
                                                    const fs::path& root) {
    auto cache = co_await state.project.media_by_id.write();
    if (current) {
        remap_cached_media_paths(*cache, *current, root);
    } else {
        cache->clear();
    }
}

runtime::Task<void> add_recent_project(platform::AppHandle* app, const fs::path& root, std::string name,
                                       bool server_linked) {
    auto data_dir = state::recent_projects::instance_data_dir(app);
    if (!data_dir) co_return;  // no data folder: no entry
    std::string path = utils::lossy_utf8(root.string());
    co_await state::recent_projects::add_to_recents(std::move(*data_dir), std::move(path), std::move(name),
                                                    server_linked);
}

}  // namespace

runtime::Task<Result<void>> save_multifile(fs::path root, state::app::AppState& state, platform::AppHandle* app,
                                           std::optional<state::LocalProjectCatalog> catalog,
                                           std::optional<std::string> canvas, SaveCommitClock now) {
    // ── Preparing, no folder locked ──────────────────────────────────────
    if (auto created = co_await create_target_folder(root); !created) co_return std::unexpected(created.error());
    const SavedAt saved_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const fs::path entry_path = types::WorkspaceEntryPath::from_root(root.string()).entry_path();

    std::optional<fs::path> current;
    {
        auto project = co_await state.project.project.read();
        current = workspace_root_for_project(*project);
    }
    // "The same folder" is decided once, through links, and every later step
    // asks this answer: one folder reached by two names is never treated as
    // two, so nothing is copied onto itself and the cache is not remapped.
    bool same = false;
    if (current) {
        auto compare = [&current, &root] { return same_workspace_root(*current, root); };
        auto answer = co_await runtime::spawn_blocking(compare);
        if (!answer) co_return std::unexpected(answer.error());
        same = *answer;
    }
    const bool other_folder = !same;
    const bool leaves_folder = current && other_folder;
    const std::optional<std::string> new_name = other_folder ? folder_name(root) : std::nullopt;

    std::optional<PreparedGraph> graph;
    if (other_folder) {
        if (!canvas) {
            auto loaded = co_await load_authoritative_canvas(state, catalog);
            if (!loaded) co_return std::unexpected(loaded.error());
            canvas = std::move(*loaded);
        }
        if (canvas) {
            auto prepared = co_await prepare_carried_graph(state, std::move(*canvas), current, root);
            if (!prepared) co_return std::unexpected(prepared.error());
            graph = std::move(*prepared);
        }
    }

    // ── Under the folders' lifecycle locks ───────────────────────────────
    std::vector<fs::path> roots{root};
    if (current) roots.push_back(*current);
    auto locks = co_await acquire_workspace_lifecycle_locks_waiting(std::move(roots));
    if (!locks) co_return std::unexpected(locks.error());
    auto target_lock = lifecycle_lock_for(*locks, root);
    if (!target_lock) co_return std::unexpected(target_lock.error());
    const WorkspaceLifecycleLock& lock = target_lock->get();

    if (same) {
        // A restore interrupted in this folder is settled before anything is
        // written (another folder's Save As target check does the same).
        auto settle = [&root, &lock] { return auto_save::recover_interrupted_restore_locked(root, lock); };
        if (auto settled = co_await runtime::spawn_blocking(settle); !settled) {
            co_return std::unexpected(std::move(settled.error()));
        }
        std::optional<state::app::ProjectStorageMode> mode;
        {
            auto held = co_await state.project.storage_mode.read();
            mode = *held;
        }
        auto gate = co_await verify_workspace_layout_locked(entry_path, mode, &state.project.entry_layout_stamp, lock);
        if (!gate) co_return std::unexpected(gate.error());
    } else {
        auto empty = co_await require_empty_workspace_target_locked(root, lock);
        if (!empty) co_return std::unexpected(empty.error());
    }
    if (auto location = co_await validate_save_location(root, catalog); !location) {
        co_return std::unexpected(location.error());
    }

    // The marks are taken before the copy: a mark made in between stays set
    // and is committed with the next save, never cleared unsaved.
    state::DirtyFiles::Captured dirty = co_await state.project.dirty->capture();
    std::optional<std::vector<types::MediaItem>> carried;
    if (graph) carried = graph->media_items;
    auto snapshot = co_await snapshot_for_save(std::move(carried), state, entry_path, new_name, root, saved_at);
    if (!snapshot) co_return std::unexpected(snapshot.error());
    const types::ProjectState& copy = snapshot->project;

    auto rendered = render_workspace(copy, root);
    if (!rendered) co_return std::unexpected(rendered.error());

    std::optional<ServerLink> server_link;
    if (same) server_link = co_await load_workspace_server_link(root);

    auto project_id = co_await project_id_for_target(root);
    if (!project_id) co_return std::unexpected(project_id.error());
    const std::string project_id_text = project_id->to_string();

    auto meta = render_meta_json(copy, server_link, copy.project_info.name, project_id_text);
    if (!meta) co_return std::unexpected(meta.error());
    // The timeline's catalogue form is built only when there is a catalogue
    // to record it in: it is a whole-project document.
    std::vector<state::local_project_repository::ProjectPathBinding> path_bindings;
    if (catalog) {
        auto plan = timeline_persistence(copy);
        if (!plan) co_return std::unexpected(plan.error());
        path_bindings = plan->path_bindings;
        auto authority = co_await persist_timeline_authority_before_materialization(
            std::move(*plan), copy, *catalog, state, snapshot->token, *project_id);
        if (!authority) co_return std::unexpected(authority.error());
    }
    // The folder's store is in the window's slot before any file is written
    // and only once nothing can refuse the save any more, so a refused save
    // leaves a new folder without one: a store made now (a new folder, or
    // one whose store was never opened) has a first commit without this
    // save's files, and the save's own commit below records them. One that
    // cannot be opened is logged and tried again at commit time.
    co_await ensure_git_repo(state, root, &lock);
    auto written = co_await write_workspace_atomic_locked(std::move(*meta), *rendered, state, lock);
    if (!written) co_return std::unexpected(written.error());
    // Taken under the lock, right after the write: a later change by
    // another process then never matches it.
    std::optional<EntryLayoutStamp> layout =
        co_await observe_entry_layout_locked(entry_path, state::app::ProjectStorageMode::SplitWorkspace, lock);

    if (leaves_folder) {
        auto copied = co_await copy_bin_index(*current, root);
        if (!copied) co_return std::unexpected(copied.error());
    }
    if (graph) {
        auto materialized = co_await materialize_prepared_graph_at_root(*graph, root);
        if (!materialized) co_return std::unexpected(materialized.error());
    }
    if (leaves_folder) {
        auto records = co_await copy_import_records_for_workspace(*current, root);
        if (!records) co_return std::unexpected(records.error());
    }
    if (auto repaired = co_await repair_saved_graph_refs_inner(state, lock); !repaired) {
        co_return std::unexpected(repaired.error());
    }
    locks->clear();

    // ── Publishing, no folder locked ─────────────────────────────────────
    for (const FileWrite& file : rendered->files) co_await stamp_self_write(state, file.path);

    if (catalog) {
        std::optional<std::string> canvas_override;
        if (graph) canvas_override = graph->text;
        auto registered = co_await register_workspace_snapshot(std::move(path_bindings), *catalog, copy, root,
                                                               *project_id, std::move(canvas_override));
        if (!registered) co_return std::unexpected(registered.error());
    }

    auto applied = co_await apply_save_to_state(state, entry_path, snapshot->token, copy.media_items, new_name, saved_at,
                                                state::app::ProjectStorageMode::SplitWorkspace);
    if (!applied) co_return std::unexpected(applied.error());
    {
        auto id = co_await state.project.project_id.write();
        *id = *project_id;
    }
    {
        // After the storage mode was installed (which clears the stamp).
        auto stamp = co_await state.project.entry_layout_stamp.lock();
        *stamp = std::move(layout);
    }
    if (applied->applied && other_folder) co_await install_saved_media_cache_state(state, current, root);

    if (app) co_await start_workspace_watcher(app, state, root);
    // Saved into another folder, the project now lives there: changes made
    // to it outside tavik must be seen there, not in the folder it left. A
    // watcher that cannot start leaves the save as it is.
    if (app && other_folder) (void)co_await watch_window_project(app, state, root);
    co_await commit_save_to_git(app, state, root, applied->project_name, std::move(dirty), std::move(now));
    if (app) co_await add_recent_project(app, root, applied->project_name, server_link.has_value());
    co_return Result<void>{};
}

}  // namespace tavik::commands::project
