#include "persistence/auto_save/pass.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "bridge/project_workspace_files.hpp"
#include "bridge/workspace_split.hpp"
#include "persistence/auto_save/legacy_autosave.hpp"
#include "state/auto_save/snapshot.hpp"
#include "persistence/media/asset_loss_guard.hpp"
#include "persistence/dirs.hpp"
#include "commands/project/workspace_detect.hpp"
#include "state/app/app_state.hpp"
#include "state/legacy_autosave.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPassLogTarget = "tavik_app_lib::commands::auto_save::pass";
constexpr std::string_view kBusyHere =
    "This Tavik process is updating this project. Wait for the current operation to finish, then try again.";

runtime::Task<void> record_save_time(state::app::AppState& state) {
    auto last = co_await state.project.auto_save.last_saved_at.lock();
    *last = std::chrono::system_clock::now();
}

// The rendered index replaces the snapshot's copy by a rename, so the file
// the snapshot took from disk is never rewritten in place.
Result<void> write_snapshot_media_index(const fs::path& destination, const std::string& text) {
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(TavikError::io("create snapshot media dir: " + ec.message()));
    fs::path staging = destination;
    staging += ".tmp." + std::to_string(::getpid());
    {
        errno = 0;
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            const int error = errno != 0 ? errno : EIO;
            fs::remove(staging, ec);
            return std::unexpected(TavikError::io("write snapshot media index: " + os_error_text(error)));
        }
    }
    fs::rename(staging, destination, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(staging, ignored);
        return std::unexpected(TavikError::io("write snapshot media index: " + ec.message()));
    }
    return {};
}

runtime::Task<Result<void>> render_media_index_into(state::app::AppState& state, const fs::path& root,
                                                    const fs::path& snapshot) {
    types::ProjectState project;
    {
        auto live = co_await state.project.project.read();
        project = *live;
    }
    auto files = bridge::project_to_workspace_files(project, root);
    if (!files) co_return std::unexpected(files.error().to_tavik_error());
    const fs::path sidecar = root / ".tavik";
    const fs::path relative = files->media_index.path.lexically_relative(sidecar);
    if (relative.empty() || *relative.begin() == "..") {
        co_return std::unexpected(TavikError::internal("prefix not found"));
    }
    const fs::path destination = snapshot / relative;
    taviklang::ast::TavikFile index = std::move(files->media_index.file);
    auto reconciled = co_await project::asset_loss_guard::reconcile_asset_loss(destination, index);
    for (auto& block : reconciled.recovered) index.assets.push_back(std::move(block));
    std::string text = taviklang::printer::print(index);
    auto write = [destination, text = std::move(text)] { return write_snapshot_media_index(destination, text); };
    co_return co_await runtime::spawn_blocking(std::move(write));
}

}  // namespace

runtime::Task<void> write_live_media_index(state::app::AppState& state, fs::path root, fs::path snapshot) {
    auto written = co_await render_media_index_into(state, root, snapshot);
    if (!written) {
        log::warn(kPassLogTarget, "autosave kept the on-disk media index", {{"error", written.error().to_string()}});
    }
}

runtime::Task<std::optional<std::string>> snapshot_refusal(state::app::AppState& state, fs::path root,
                                                           const project::WorkspaceLifecycleLock& lock) {
    std::optional<state::app::ProjectStorageMode> mode;
    {
        auto current = co_await state.project.storage_mode.read();
        mode = *current;
    }
    const fs::path entry = bridge::workspace_main_path(root);
    auto verified =
        co_await project::verify_workspace_layout_locked(entry, mode, &state.project.entry_layout_stamp, lock);
    if (verified) co_return std::nullopt;
    co_return std::string(kSnapshotRefusalPrefix) + verified.error().to_string();
}

runtime::Task<Result<AutoSaveOutcome>> perform_multifile_autosave(state::app::AppState& state, fs::path root) {
    const state::DirtyFiles::Marks marks = co_await state.project.dirty->marks();
    if (marks.sequences.empty() && !marks.media_index && !marks.project_header && !marks.meta) {
        // Everything is on disk already: that counts as saved just now.
        co_await record_save_time(state);
        co_return AutoSaveSkipped{};
    }
    auto taken = project::try_workspace_lifecycle_lock(root);
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    if (!*taken) co_return std::unexpected(TavikError::edit_rejected(std::string(kBusyHere)));
    // Held to the end of the branch and released on every way out.
    const project::WorkspaceLifecycleLock lock = std::move(**taken);

    if (auto refused = co_await snapshot_refusal(state, root, lock)) co_return AutoSavePaused{std::move(*refused)};

    auto snapshot = co_await create_snapshot_locked(root);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    co_await write_live_media_index(state, root, *snapshot);
    auto pruned = co_await rotate_snapshots_locked(root);
    if (!pruned) co_return std::unexpected(std::move(pruned.error()));
    co_return AutoSaveSaved{};
}

runtime::Task<Result<AutoSaveOutcome>> perform_auto_save(state::app::AppState& state) {
    bool dirty = false;
    std::optional<std::string> path;
    std::optional<types::ProjectState> copy;
    {
        auto project = co_await state.project.project.read();
        dirty = project->is_dirty;
        path = project->project_info.file_path;
        if (!path || !types::resolve_workspace_root(*path)) copy = *project;
    }
    if (!dirty) co_return AutoSaveSkipped{};
    if (!path) {
        log::info(kPassLogTarget, "Auto-save skipped: no project path");
        co_return AutoSaveSkipped{};
    }

    Result<AutoSaveOutcome> outcome = AutoSaveSkipped{};
    if (auto root = types::resolve_workspace_root(*path)) {
        // The lock is the pass's own: the snapshot is taken under it and the
        // save time recorded after it is released.
        outcome = co_await perform_multifile_autosave(state, *root);
        if (outcome && std::holds_alternative<AutoSaveSaved>(*outcome)) co_await record_save_time(state);
        co_return outcome;
    }
    if (!copy) {
        log::info(kPassLogTarget, "Auto-save skipped: no in-memory project snapshot");
        co_return AutoSaveSkipped{};
    }
    const fs::path project_path = *path;
    auto written = co_await write_legacy_autosave(project_path, *copy);
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_await write_legacy_autosave_meta(state::autosave_path_for(project_path), std::move(*copy));
    co_await record_save_time(state);
    co_return AutoSaveSaved{};
}

}  // namespace tavik::commands::auto_save
