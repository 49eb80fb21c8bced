#include "commands/project/corrupt_split_repair.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <variant>

#include "bridge/workspace_merge.hpp"
#include "state/auto_save/snapshot.hpp"
#include "commands/history.hpp"
#include "persistence/repair/corrupt_split_git_restore.hpp"
#include "persistence/repair/corrupt_split_inline_repair.hpp"
#include "persistence/dirs.hpp"
#include "persistence/entry_excerpt.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/project_id.hpp"
#include "persistence/project_support.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "persistence/server/server_link.hpp"
#include "commands/project/workspace_detect.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "taviklang/parser/parse.hpp"
#include "types/project_path.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;

namespace {

constexpr std::string_view kSplitRepairLogTarget = "tavik_app_lib::commands::project::corrupt_split_repair";
constexpr std::uintmax_t kEntryLimit = 256ULL * 1024 * 1024;

using RepairPlan = std::variant<types::ProjectState, HeadWorkspaceFiles>;

runtime::Task<Result<ProjectStorageMode>> detect_mode(fs::path entry) {
    auto detect = [entry = std::move(entry)] { return detect_workspace_storage_mode(entry); };
    co_return co_await runtime::spawn_blocking(std::move(detect));
}

runtime::Task<Result<taviklang::ast::TavikFile>> read_damaged_entry(fs::path entry) {
    auto read = [entry = std::move(entry)]() -> Result<taviklang::ast::TavikFile> {
        std::error_code ec;
        const auto size = fs::file_size(entry, ec);
        if (ec) return std::unexpected(TavikError::io("read damaged entry: " + os_error_text(ec.value())));
        if (size > kEntryLimit) return std::unexpected(TavikError::io("read damaged entry: the file is too large"));
        std::ifstream in(entry, std::ios::binary);
        if (!in) return std::unexpected(TavikError::io("read damaged entry: " + os_error_text(errno)));
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto file = taviklang::parser::parse(text);
        if (!file) {
            return std::unexpected(
                corrupted("Damaged entry could not be parsed: " + error_excerpt(file.error().to_string())));
        }
        return std::move(*file);
    };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

bool only_assets(const taviklang::ast::TavikFile& file) {
    return !file.assets.empty() && file.presets.empty() && file.captions.empty() && file.sequences.empty() &&
           file.multicams.empty();
}

bool names_nothing(const taviklang::ast::TavikFile& file) {
    return file.includes.empty() && file.assets.empty() && file.presets.empty() && file.tracks.empty() &&
           file.captions.empty() && file.sequences.empty() && file.multicams.empty();
}

runtime::Task<Result<RepairPlan>> build_repair_plan(state::app::AppState& state, const std::string& root,
                                                    const RepairPaths& paths, taviklang::ast::TavikFile damaged) {
    if (!damaged.tracks.empty()) {
        std::string entry_path = paths.entry.string();
        auto repaired = co_await build_inline_repair(paths.dot_folder, std::move(entry_path), std::move(damaged), state);
        if (!repaired) co_return std::unexpected(std::move(repaired.error()));
        co_return RepairPlan(std::move(*repaired));
    }
    // An entry left with nothing at all lost its includes like one
    // overwritten with assets only: both are taken back from the history.
    if (!only_assets(damaged) && !names_nothing(damaged)) {
        co_return std::unexpected(TavikError::edit_rejected("Repair requires inline tracks or an asset-only overwrite"));
    }
    std::shared_ptr<state::GitRepo> repo;
    {
        auto slot = co_await state.project.git_repo.read();
        repo = *slot;
    }
    if (!repo) co_return std::unexpected(corrupted("Asset-only repair requires an internal project history"));
    std::error_code ec;
    const fs::path history = fs::canonical(repo->path(), ec);
    if (ec) co_return std::unexpected(TavikError::io("resolve internal project history: " + os_error_text(ec.value())));
    const fs::path sidecar = fs::canonical(fs::path(root) / ".tavik", ec);
    if (ec) co_return std::unexpected(TavikError::io("resolve repair sidecar: " + os_error_text(ec.value())));
    if (history != sidecar) {
        co_return std::unexpected(TavikError::edit_rejected("Internal project history does not match the repair target"));
    }
    auto read = [repo]() -> Result<HeadWorkspaceFiles> {
        try {
            return read_head_workspace_files(*repo);
        } catch (const std::exception& e) {
            return std::unexpected(TavikError::io(std::string("read internal project history: ") + e.what()));
        }
    };
    auto files = co_await runtime::spawn_blocking(std::move(read));
    if (!files) co_return std::unexpected(std::move(files.error()));
    co_return RepairPlan(std::move(*files));
}

runtime::Task<Result<void>> apply_repair_plan(state::app::AppState& state, const std::string& root,
                                              const RepairPaths& paths, const RepairPlan& plan,
                                              const WorkspaceLifecycleLock& lock) {
    const fs::path root_path(root);
    auto snapshot = co_await auto_save::create_snapshot_locked(root_path);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    log::info(kSplitRepairLogTarget, "workspace backed up before repair", {{"snapshot", snapshot->string()}});
    {
        auto written = co_await state.project.written_files.lock();
        written->clear();
    }
    if (const auto* repaired = std::get_if<types::ProjectState>(&plan)) {
        auto rendered = render_workspace(*repaired, root_path);
        if (!rendered) co_return std::unexpected(std::move(rendered.error()));
        // meta.json keeps the folder's identity and server link, and now
        // names the repaired active sequence.
        std::optional<std::string> meta;
        if (auto id = co_await read_project_id(root_path)) {
            auto link = co_await load_workspace_server_link(root_path);
            auto text = render_meta_json(*repaired, link, repaired->project_info.name, *id);
            if (!text) co_return std::unexpected(std::move(text.error()));
            meta = std::move(*text);
        }
        auto written = co_await write_workspace_atomic_locked(std::move(meta), *rendered, state, lock);
        if (!written) co_return std::unexpected(std::move(written.error()));
        co_return Result<void>{};
    }
    const auto& files = std::get<HeadWorkspaceFiles>(plan);
    if (files.media_index) {
        fs::path index_path = paths.dot_folder / "media" / "index.tavik";
        std::string index_bytes = *files.media_index;
        auto index = co_await utils::write_bytes_atomic(std::move(index_path), std::move(index_bytes));
        if (!index) co_return std::unexpected(TavikError::io("restore media index: " + index.error().to_string()));
    }
    std::string entry_bytes = files.entry;
    auto entry = co_await utils::write_bytes_atomic(paths.entry, std::move(entry_bytes));
    if (!entry) co_return std::unexpected(TavikError::io("restore project entry: " + entry.error().to_string()));
    co_return Result<void>{};
}

// The open road takes a project the catalogue holds from the catalogue, not
// from the folder. An open of the damaged entry may have given the catalogue
// the damaged timeline (an emptied entry adopts as an empty project): left
// there, the next open would show it again and its first save would delete
// the sequence files this repair brought back. Nothing is written for a
// project the catalogue does not hold.
runtime::Task<Result<void>> record_repair_in_catalog(state::app::AppState& state,
                                                     const types::ProjectState& repaired) {
    const std::optional<state::LocalProjectCatalog> catalog = state.project.local_catalog.get();
    std::optional<types::project_model::ProjectId> id;
    {
        auto held = co_await state.project.project_id.read();
        id = *held;
    }
    if (!catalog || !id) co_return Result<void>{};
    co_return co_await persist_reloaded_timeline_authority(*catalog, repaired, "workspace-repair", *id);
}

runtime::Task<Result<types::ProjectState>> finish_repair(state::app::AppState& state, const std::string& root,
                                                         const RepairPaths& paths) {
    auto mode = co_await detect_mode(paths.entry);
    if (!mode) co_return std::unexpected(std::move(mode.error()));
    if (*mode != ProjectStorageMode::SplitWorkspace) {
        co_return std::unexpected(corrupted("Repaired workspace is not a valid split project"));
    }
    auto read_back = [root = fs::path(root)]() -> Result<types::ProjectState> {
        auto project = bridge::workspace_to_project(root);
        if (!project) return std::unexpected(corrupted("Repaired workspace failed validation: " + project.error().display()));
        return media_bin_index::overlay_project(root, std::move(*project));
    };
    auto project = co_await runtime::spawn_blocking(std::move(read_back));
    if (!project) co_return std::unexpected(std::move(project.error()));
    if (auto recorded = co_await record_repair_in_catalog(state, *project); !recorded) {
        co_return std::unexpected(std::move(recorded.error()));
    }
    // Installed as a reload from disk is: the undo entries and the journal
    // describe the damaged project, whose sequence ids the rebuild changed,
    // so none of them may be replayed onto the repaired one.
    auto lifecycle = co_await state.project.lifecycle->lock();
    co_return co_await history::apply_reloaded_project_locked(state, std::move(*project),
                                                              ProjectStorageMode::SplitWorkspace);
}

}  // namespace

RepairPaths RepairPaths::from_root(const std::string& root) {
    const fs::path entry(types::WorkspaceEntryPath::from_root(root).entry_path());
    return {entry.parent_path(), entry};
}

Result<void> require_matching_repair_target(const std::string& open_entry_path, const std::string& requested_root) {
    auto entry = types::WorkspaceEntryPath::parse(std::string_view(open_entry_path));
    if (!entry) {
        return std::unexpected(
            TavikError::edit_rejected("Open workspace path is not the canonical .tavik/project.tavik entry"));
    }
    std::error_code ec;
    const fs::path open_root = fs::canonical(fs::path(entry->root_path()), ec);
    if (ec) return std::unexpected(TavikError::io("resolve open workspace before repair: " + os_error_text(ec.value())));
    const fs::path requested = fs::canonical(fs::path(requested_root), ec);
    if (ec) {
        return std::unexpected(TavikError::io("resolve requested workspace before repair: " + os_error_text(ec.value())));
    }
    if (open_root != requested) return std::unexpected(TavikError::edit_rejected("Repair target does not match the open project"));
    return {};
}

runtime::Task<Result<types::ProjectState>> repair_corrupt_split_entry_inner(std::shared_ptr<state::app::AppState> state,
                                                                            std::string root) {
    auto tried = try_workspace_lifecycle_lock(fs::path(root));
    if (!tried) co_return std::unexpected(std::move(tried.error()));
    if (!*tried) {
        co_return std::unexpected(TavikError::edit_rejected(
            "This Tavik process is updating this project. Wait for the current operation to finish, then try again."));
    }
    const WorkspaceLifecycleLock lock = std::move(**tried);

    std::optional<std::string> open_path;
    {
        auto project = co_await state->project.project.read();
        open_path = project->project_info.file_path;
    }
    if (!open_path) co_return std::unexpected(TavikError::edit_rejected("Open project has no workspace path"));
    if (auto matching = require_matching_repair_target(*open_path, root); !matching) {
        co_return std::unexpected(std::move(matching.error()));
    }
    const RepairPaths paths = RepairPaths::from_root(root);
    auto mode = co_await detect_mode(paths.entry);
    if (!mode) co_return std::unexpected(std::move(mode.error()));
    if (*mode != ProjectStorageMode::CorruptSplit) {
        co_return std::unexpected(
            TavikError::edit_rejected("Repair is only available for a damaged split workspace on disk"));
    }
    auto damaged = co_await read_damaged_entry(paths.entry);
    if (!damaged) co_return std::unexpected(std::move(damaged.error()));
    auto plan = co_await build_repair_plan(*state, root, paths, std::move(*damaged));
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    if (auto applied = co_await apply_repair_plan(*state, root, paths, *plan, lock); !applied) {
        co_return std::unexpected(std::move(applied.error()));
    }
    co_return co_await finish_repair(*state, root, paths);
}

runtime::Task<Result<types::ProjectState>> repair_corrupt_split_entry(std::shared_ptr<state::ProjectSession> session,
                                                                      std::string workspace_root) {
    log::info(kSplitRepairLogTarget, "repair_corrupt_split_entry", {{"workspace_root", workspace_root}});
    co_return co_await repair_corrupt_split_entry_inner(session->shared_state(), std::move(workspace_root));
}

Result<void> register_repair_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "repair_corrupt_split_entry", &repair_corrupt_split_entry,
                             ipc::arg::session("state"), ipc::arg::json<std::string>("workspaceRoot"));
}

}  // namespace tavik::commands::project
