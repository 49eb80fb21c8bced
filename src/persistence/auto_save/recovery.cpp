#include "persistence/auto_save/recovery.hpp"

#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge/workspace_merge.hpp"
#include "persistence/auto_save/crash_recovery.hpp"
#include "persistence/auto_save/recovery_support.hpp"
#include "state/auto_save/restore_transaction.hpp"
#include "state/auto_save/snapshot.hpp"
#include "state/auto_save/snapshot_copy.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/dirs.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/open/new_open_support.hpp"
#include "persistence/sync/project_sync_media_derivatives.hpp"
#include "commands/project/workspace_detect.hpp"
#include "proxy/status.hpp"
#include "sequence/sequence_edit.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/legacy_autosave.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::auto_save {

namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using state::app::ProjectStorageMode;

// The generated media that may have grown after a snapshot was taken.
constexpr std::string_view kGeneratedMedia[] = {"ai-studio/media", "agent/chat-media"};

// The text an error contributes to a combined message: an Io error's own
// context and cause, any other its display text.
std::string error_text(const TavikError& error) {
    if (const auto* io = error.as<error_kind::Io>()) return io->text;
    return error.to_string();
}

bool strictly_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end();
}

// Steps 2 to 8 of a workspace recovery, blocking: everything up to and
// including the carry. On success the transaction holds the folder lock.
Result<std::optional<PendingRestore>> stage_and_swap(const fs::path& root, const fs::path& snapshot,
                                                     fs::path& canonical_snapshot) {
    auto held = project::try_workspace_lifecycle_lock(root);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!*held) return std::unexpected(TavikError::edit_rejected(std::string(kBusyInThisProcess)));
    project::WorkspaceLifecycleLock lock = std::move(**held);
    if (auto settled = recover_interrupted_restore_locked(root, lock); !settled) {
        return std::unexpected(std::move(settled.error()));
    }

    std::error_code ec;
    canonical_snapshot = fs::canonical(snapshot, ec);
    if (ec) return std::unexpected(TavikError::io("canonicalize snapshot: " + os_error_text(ec.value())));
    const fs::path autosave_root = fs::canonical(root / ".tavik" / "autosave", ec);
    if (ec) return std::unexpected(TavikError::io("canonicalize autosave root: " + os_error_text(ec.value())));
    // Strictly inside: the snapshot folder itself is no snapshot.
    if (!strictly_inside(canonical_snapshot, autosave_root)) {
        return std::unexpected(TavikError::io("Refusing to recover from a path outside this workspace"));
    }

    auto staging = stage_snapshot_restore_blocking(root, canonical_snapshot);
    // A partly filled staging tree is left to the next resolution.
    if (!staging) return std::unexpected(std::move(staging.error()));
    const auto abort_staging = [&staging] {
        std::error_code ignored;
        fs::remove_all(*staging, ignored);
    };
    if (auto valid = validate_snapshot_content(*staging, root); !valid) {
        abort_staging();
        return std::unexpected(std::move(valid.error()));
    }

    auto begun = begin_staged_restore_locked(root, *staging, std::move(lock));
    if (!begun) {
        abort_staging();
        return std::unexpected(std::move(begun.error()));
    }
    if (auto carried = begun->carry_entries(); !carried) {
        auto rolled = std::move(*begun).rollback();
        abort_staging();  // the swap consumed it: normally finds nothing
        if (!rolled) {
            return std::unexpected(TavikError::io(fmt::format("{}; rollback also failed: {}",
                                                              error_text(carried.error()), error_text(rolled.error()))));
        }
        return std::unexpected(std::move(carried.error()));
    }
    return std::optional<PendingRestore>(std::move(*begun));
}

// The reload's file work, blocking: snapshot-only media, the restored
// workspace through the bridge, the media bin index, the proxies.
Result<types::ProjectState> reload_restored_workspace(const fs::path& root, const fs::path& snapshot) {
    if (auto media = restore_snapshot_only_media(snapshot, root / ".tavik"); !media) {
        return std::unexpected(std::move(media.error()));
    }
    auto project = bridge::workspace_to_project(root);
    if (!project) {
        return std::unexpected(TavikError(error_kind::ProjectCorrupted{
            fmt::format("Failed to re-load restored workspace: {}", project.error().display())}));
    }
    return project::media_bin_index::overlay_project(root, std::move(*project));
}

// The catalogue's assets of the project as media items, ahead of the
// project's own items that they do not replace.
runtime::Task<Result<void>> apply_catalog_assets(const state::LocalProjectCatalog* catalog,
                                                 const std::optional<types::project_model::ProjectId>& project_id,
                                                 fs::path root, types::ProjectState& project) {
    if (catalog == nullptr || !project_id) co_return Result<void>{};
    auto repository = catalog->repository();
    if (!repository) co_return Result<void>{};
    auto assets = (*repository)->load_project_assets(*project_id);
    if (!assets) co_return std::unexpected(project::map_repository_error(assets.error()));
    if (assets->empty()) co_return Result<void>{};
    project::HydrationPeers peers = project::open_hydration_peers();
    auto items = co_await project::hydrate_assets_off_runtime(std::move(*assets), root, std::move(peers));
    if (!items) co_return std::unexpected(std::move(items.error()));
    std::unordered_set<std::string> catalogued;
    for (const types::MediaItem& item : *items) catalogued.insert(item.id.to_string());
    std::vector<types::MediaItem> merged = std::move(*items);
    for (types::MediaItem& item : project.media_items) {
        if (!catalogued.contains(item.id.to_string())) merged.push_back(std::move(item));
    }
    auto overlay = [root = std::move(root), merged = std::move(merged)]() mutable -> Result<std::vector<types::MediaItem>> {
        if (auto overlaid = project::media_bin_index::overlay_media_items(root, merged); !overlaid) {
            return std::unexpected(std::move(overlaid.error()));
        }
        return std::move(merged);
    };
    auto overlaid = co_await runtime::spawn_blocking(std::move(overlay));
    if (!overlaid) co_return std::unexpected(std::move(overlaid.error()));
    project.media_items = std::move(*overlaid);
    co_return Result<void>{};
}

struct Reloaded {
    types::ProjectState project;
    ProjectStorageMode mode = ProjectStorageMode::InlineWorkspace;
};

runtime::Task<Result<Reloaded>> reload(const state::LocalProjectCatalog* catalog,
                                       std::optional<types::project_model::ProjectId> project_id, fs::path root,
                                       fs::path snapshot) {
    auto files = [root, snapshot] { return reload_restored_workspace(root, snapshot); };
    auto loaded = co_await runtime::spawn_blocking(std::move(files));
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    types::ProjectState project = std::move(*loaded);
    if (auto timeline = apply_catalog_timeline(catalog, project_id, project); !timeline) {
        co_return std::unexpected(std::move(timeline.error()));
    }
    if (auto assets = co_await apply_catalog_assets(catalog, project_id, root, project); !assets) {
        co_return std::unexpected(std::move(assets.error()));
    }
    proxy::reconnect_cached_proxies(project, root / ".tavik" / "cache" / "proxies-v1");
    project::reconnect_synced_derivatives(project);
    auto detect = [entry = fs::path(types::WorkspaceEntryPath::from_root(root.native()).entry_path())] {
        return project::detect_workspace_storage_mode(entry);
    };
    auto mode = co_await runtime::spawn_blocking(std::move(detect));
    if (!mode) co_return std::unexpected(std::move(mode.error()));
    co_return Reloaded{std::move(project), *mode};
}

}  // namespace

std::optional<fs::path> workspace_root_of_snapshot(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.filename() != "autosave") return std::nullopt;
    const fs::path tavik = parent.parent_path();
    if (tavik.filename() != ".tavik") return std::nullopt;
    return tavik.parent_path();
}

Result<void> restore_snapshot_only_media(const fs::path& snapshot, const fs::path& live_tavik) {
    for (std::string_view folder : kGeneratedMedia) {
        // Relative folders still to list, depth first, from an explicit stack.
        std::vector<fs::path> pending{fs::path(folder)};
        while (!pending.empty()) {
            const fs::path relative = std::move(pending.back());
            pending.pop_back();
            const fs::path source_dir = snapshot / relative;
            std::error_code ec;
            fs::directory_iterator it(source_dir, ec);
            if (ec == std::errc::no_such_file_or_directory) continue;
            if (ec) return std::unexpected(TavikError::io(fmt::format("read {}: {}", display(source_dir), os_error_text(ec.value()))));
            for (const fs::directory_iterator end; it != end; it.increment(ec)) {
                if (ec) break;
                const fs::path name = it->path().filename();
                const fs::path source = source_dir / name;
                const fs::path destination = live_tavik / relative / name;
                std::error_code status_ec;
                const fs::file_status status = fs::symlink_status(source, status_ec);
                if (status_ec) {
                    return std::unexpected(
                        TavikError::io(fmt::format("read {}: {}", display(source), os_error_text(status_ec.value()))));
                }
                if (fs::is_directory(status)) {
                    pending.push_back(relative / name);
                    continue;
                }
                std::error_code exists_ec;
                if (fs::exists(fs::symlink_status(destination, exists_ec))) continue;
                std::error_code mk;
                fs::create_directories(destination.parent_path(), mk);
                if (mk) {
                    return std::unexpected(TavikError::io(
                        fmt::format("copy {}: {}", display(source), os_error_text(mk.value()))));
                }
                if (fs::is_symlink(status)) {
                    std::error_code link_ec;
                    const fs::path target = fs::read_symlink(source, link_ec);
                    if (link_ec) {
                        return std::unexpected(TavikError::io(
                            fmt::format("read link {}: {}", display(source), os_error_text(link_ec.value()))));
                    }
                    if (auto made = auto_save::create_symlink(target, destination); !made) return made;
                    continue;
                }
                std::error_code copy_ec;
                fs::copy_file(source, destination, fs::copy_options::none, copy_ec);
                if (copy_ec) {
                    return std::unexpected(
                        TavikError::io(fmt::format("copy {}: {}", display(source), os_error_text(copy_ec.value()))));
                }
            }
            if (ec) return std::unexpected(TavikError::io(fmt::format("read {}: {}", display(source_dir), os_error_text(ec.value()))));
        }
    }
    return {};
}

Result<void> apply_catalog_timeline(const state::LocalProjectCatalog* catalog,
                                    const std::optional<types::project_model::ProjectId>& project_id,
                                    types::ProjectState& project) {
    if (catalog == nullptr || !project_id) return {};
    auto repository = catalog->repository();
    if (!repository) return {};
    auto document = repo::load_project_document_by_key(**repository, *project_id,
                                                       types::project_model::DocumentKind::Timeline, "");
    if (!document) return std::unexpected(project::map_repository_error(document.error()));
    if (!*document) return {};
    auto bindings = (*repository)->load_project_path_bindings(*project_id);
    if (!bindings) return std::unexpected(project::map_repository_error(bindings.error()));
    return project::apply_timeline_snapshot(project, (*document)->state, *bindings);
}

runtime::Task<void> apply_recovered_project_locked(state::app::AppState& state, types::ProjectState project,
                                                   ProjectStorageMode mode) {
    state::app::ProjectDomain& domain = state.project;
    // The history's entries belong to the project being replaced; the undo
    // lock is held throughout so no step lands on the recovered one.
    commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
    locks.history().clear();
    {
        types::ProjectState* current = co_await locks.write_project();
        *current = std::move(project);
        state.bump_sequence_version();
        locks.release_project();
    }
    {
        auto open = co_await domain.project_open.write();
        *open = true;
    }
    co_await domain.install_storage_mode(mode);
    co_await domain.dirty->clear();
    {
        // What the writer last wrote describes the replaced files.
        auto written = co_await domain.written_files.lock();
        written->clear();
    }
}

runtime::Task<void> apply_recovered_project(state::app::AppState& state, types::ProjectState project,
                                            ProjectStorageMode mode) {
    auto held = co_await state.project.lifecycle->lock();
    co_await apply_recovered_project_locked(state, std::move(project), mode);
}

runtime::Task<Result<types::ProjectState>> recover_multifile(state::app::AppState& state,
                                                             std::optional<state::LocalProjectCatalog> catalog,
                                                             fs::path root, fs::path snapshot) {
    auto lifecycle = co_await state.project.lifecycle->lock();

    auto canonical_snapshot = std::make_shared<fs::path>();
    auto swap = [root, snapshot, canonical_snapshot] { return stage_and_swap(root, snapshot, *canonical_snapshot); };
    auto swapped = co_await runtime::spawn_blocking(std::move(swap));
    if (!swapped) co_return std::unexpected(std::move(swapped.error()));
    auto restore = std::make_shared<PendingRestore>(std::move(**swapped));

    std::optional<types::project_model::ProjectId> project_id;
    {
        auto id = co_await state.project.project_id.read();
        project_id = *id;
    }
    const state::LocalProjectCatalog* catalog_ptr = catalog ? &*catalog : nullptr;
    auto reloaded = co_await reload(catalog_ptr, project_id, root, *canonical_snapshot);
    if (!reloaded) {
        auto undo = [restore] { return std::move(*restore).rollback(); };
        auto rolled = co_await runtime::spawn_blocking(std::move(undo));
        if (!rolled) {
            co_return std::unexpected(TavikError::io(fmt::format(
                "{}; restore rollback also failed: {}", error_text(reloaded.error()), error_text(rolled.error()))));
        }
        co_return std::unexpected(std::move(reloaded.error()));
    }

    co_await apply_recovered_project_locked(state, reloaded->project, reloaded->mode);
    state.project.auto_save.stale_session_lock = false;
    auto finish = [restore] { return std::move(*restore).finalize(); };
    if (auto finalized = co_await runtime::spawn_blocking(std::move(finish)); !finalized) {
        log::warn(kRecoveryLogTarget,
                  fmt::format("failed to remove autosave recovery backup: {}", error_text(finalized.error())),
                  {{"error", error_text(finalized.error())}});
    }
    co_return std::move(reloaded->project);
}

runtime::Task<Result<types::ProjectState>> recover_from_autosave_impl(platform::AppHandle* app,
                                                                      state::app::AppState& state,
                                                                      std::string autosave_path) {
    std::optional<state::LocalProjectCatalog> catalog;
    if (app != nullptr) catalog = state::LocalProjectCatalog::for_app(*app);
    std::optional<std::string> file_path;
    {
        auto project = co_await state.project.project.read();
        file_path = project->project_info.file_path;
    }
    const fs::path requested(autosave_path);
    std::optional<fs::path> root;
    if (file_path) {
        auto resolve = [path = fs::path(*file_path)] { return types::resolve_workspace_root(path); };
        root = co_await runtime::spawn_blocking(std::move(resolve));
    }
    if (root) {
        if (auto owner = workspace_root_of_snapshot(requested); owner && *owner != *root) {
            co_return std::unexpected(TavikError::edit_rejected(fmt::format(
                "This autosave belongs to a different project ({}). Open that project to recover it.", display(*owner))));
        }
        co_return co_await recover_multifile(state, std::move(catalog), *root, requested);
    }
    std::optional<fs::path> own;
    if (file_path) own = fs::path(*file_path);
    co_return co_await recover_legacy(state, requested, std::move(own));
}

}  // namespace tavik::commands::auto_save
