#include "state/auto_save/restore_transaction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "state/auto_save/snapshot.hpp"
#include "state/auto_save/snapshot_copy.hpp"
#include "state/auto_save/snapshot_support.hpp"
#include "utils/sync_folder.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::auto_save {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRestoreLogTarget = "tavik_app_lib::commands::auto_save::restore_transaction";
constexpr std::string_view kBackupName = ".tavik.restore-bak";
constexpr std::string_view kStagingPrefix = ".tavik.restore-tmp";
constexpr std::string_view kDisplacedPrefix = ".tavik.restore-failed-";

std::atomic<RestoreStepHook> g_step_hook{nullptr};

std::string shown(const fs::path& path) { return utils::lossy_utf8(path.native()); }

std::string os_text(const std::error_code& ec) { return os_error_text(ec.value()); }

void step_done(std::string_view step) {
    if (RestoreStepHook hook = g_step_hook.load()) hook(step);
}

// A failed check counts as absent, as every caller of the resolution expects.
bool tree_exists(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

// The state of a restore is which trees exist, so a rename that a power loss
// could undo would bring back a tree the transaction already left. A failed
// sync is logged: the rename itself stands, and undoing it would be worse.
void sync_root(const fs::path& folder) {
    if (std::error_code ec = utils::sync_folder(folder)) {
        log::warn(kRestoreLogTarget, "failed to sync restore folder", {{"path", shown(folder)}, {"error", os_text(ec)}});
    }
}

// A rename made durable in both folders it touches. Answers errno, or 0.
int rename_synced(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    sync_root(to.parent_path());
    if (from.parent_path() != to.parent_path()) sync_root(from.parent_path());
    return 0;
}

// One rename inside the project folder, made durable, then the step hook.
// Answers the operating system's error text on failure.
std::optional<std::string> rename_durably(const fs::path& from, const fs::path& to, std::string_view step) {
    if (const int failed = rename_synced(from, to)) return os_error_text(failed);
    step_done(step);
    return std::nullopt;
}

std::optional<std::string> remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return os_text(ec);
    return std::nullopt;
}

}  // namespace

void set_restore_step_hook(RestoreStepHook hook) { g_step_hook.store(hook); }

bool holds_user_content(const fs::path& directory) {
    static constexpr std::array<std::string_view, 4> kLitter = {".DS_Store", "Thumbs.db", ".localized", "desktop.ini"};
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = utils::lossy_utf8(it->path().filename().native());
        if (std::find(kLitter.begin(), kLitter.end(), name) == kLitter.end()) return true;
    }
    return static_cast<bool>(ec);
}

bool backup_still_matters(const fs::path& backup) {
    if (!tree_exists(backup)) return false;
    if (holds_user_content(backup)) return true;
    if (auto failed = remove_tree(backup)) {
        log::warn(kRestoreLogTarget, "failed to remove a restore backup that held no project data",
                  {{"path", shown(backup)}, {"error", *failed}});
        return true;
    }
    sync_root(backup.parent_path());
    return false;
}

Result<void> move_entry(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    const fs::path parent = destination.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(io(fmt::format("create {}: {}", shown(parent), os_text(ec))));
    }
    if (rename_synced(source, destination) == 0) return {};
    // Another volume or a non-empty directory in the way: copy, and keep the
    // source, so nothing is lost whatever the copy finds at the destination.
    const auto status = fs::symlink_status(source, ec);
    if (ec) return std::unexpected(io(fmt::format("stat {}: {}", shown(source), os_text(ec))));
    if (fs::is_directory(status)) return walk_tree_blocking(std::vector<fs::path>{}, source, destination);
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(io(fmt::format("copy {}: {}", shown(source), os_text(ec))));
    return {};
}

Result<void> carry_missing_entries(const fs::path& backup, const fs::path& live) {
    auto entries = carried_entries_blocking(backup);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const fs::path& entry : *entries) {
        if (tree_exists(live / entry)) continue;
        if (auto moved = move_entry(backup / entry, live / entry); !moved) return moved;
        step_done("resolve:carry:" + entry.generic_string());
    }
    return {};
}

void cleanup_restore_staging(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    std::vector<fs::path> staging;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (utils::lossy_utf8(it->path().filename().native()).starts_with(kStagingPrefix)) {
            staging.push_back(it->path());
        }
    }
    if (ec) return;
    for (const fs::path& tree : staging) {
        std::error_code removed;
        fs::remove_all(tree, removed);
        if (removed && removed != std::errc::no_such_file_or_directory) {
            log::warn(kRestoreLogTarget, "failed to remove interrupted restore staging tree",
                      {{"path", shown(tree)}, {"error", os_text(removed)}});
        }
    }
    if (!staging.empty()) sync_root(root);
}

Result<void> recover_interrupted_restore_locked(const fs::path& root,
                                                const project::WorkspaceLifecycleLock& /*lock*/) {
    const fs::path live = root / ".tavik";
    const fs::path backup = root / kBackupName;
    if (backup_still_matters(backup)) {
        if (tree_exists(live)) {
            log::warn(kRestoreLogTarget, "live and restore-backup trees both exist; preserving both",
                      {{"workspace", shown(root)}});
            if (auto carried = carry_missing_entries(backup, live); !carried) {
                log::warn(kRestoreLogTarget, "could not move carried entries left in the restore backup",
                          {{"workspace", shown(root)}, {"error", carried.error().to_string()}});
            }
        } else if (auto failed = rename_durably(backup, live, "resolve:resume")) {
            return std::unexpected(io(fmt::format("resume interrupted restore: {}", *failed)));
        }
    }
    if (tree_exists(live)) cleanup_restore_staging(root);
    return {};
}

Result<void> recover_interrupted_restore(const fs::path& root) {
    auto tried = project::try_workspace_lifecycle_lock(root);
    if (!tried) return std::unexpected(std::move(tried.error()));
    if (!*tried) {
        return std::unexpected(TavikError::edit_rejected(
            "This Tavik process is updating this project. Wait for the current operation to finish, then try again."));
    }
    const project::WorkspaceLifecycleLock lock = std::move(**tried);
    return recover_interrupted_restore_locked(root, lock);
}

PendingRestore::PendingRestore(fs::path live, fs::path backup, project::WorkspaceLifecycleLock lock, bool has_backup)
    : live_(std::move(live)), backup_(std::move(backup)), workspace_lock_(std::move(lock)), has_backup_(has_backup) {}

Result<PendingRestore> begin_staged_restore_locked(const fs::path& root, const fs::path& staging,
                                                   project::WorkspaceLifecycleLock lock) {
    const fs::path live = root / ".tavik";
    const fs::path backup = root / kBackupName;
    bool live_exists = tree_exists(live);
    if (backup_still_matters(backup)) {
        if (live_exists) {
            return std::unexpected(io(fmt::format(
                "Recovery was blocked because an unfinished restore left a second copy of this project's data at "
                "{}. Nothing was changed. Move that folder somewhere safe (or delete it once you are sure you no "
                "longer need it), then reopen the project.",
                shown(backup))));
        }
        if (auto failed = rename_durably(backup, live, "swap:resume")) {
            return std::unexpected(io(fmt::format("resume interrupted restore: {}", *failed)));
        }
        live_exists = true;
    }
    const bool has_backup = live_exists;
    if (has_backup) {
        if (auto failed = rename_durably(live, backup, "swap:backup")) {
            return std::unexpected(io(fmt::format("backup live .tavik: {}", *failed)));
        }
    }
    if (auto failed = rename_durably(staging, live, "swap:staging")) {
        if (!has_backup) return std::unexpected(io(fmt::format("swap restore dir: {}", *failed)));
        if (auto undo = rename_durably(backup, live, "swap:undo")) {
            return std::unexpected(
                io(fmt::format("swap restore dir: {}; restoring live backup also failed: {}", *failed, *undo)));
        }
        return std::unexpected(io(fmt::format("swap restore dir: {}", *failed)));
    }
    return PendingRestore(live, backup, std::move(lock), has_backup);
}

Result<void> PendingRestore::carry_entries() {
    if (!has_backup_) return {};
    auto entries = carried_entries_blocking(backup_);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const fs::path& entry : *entries) {
        if (auto moved = move_entry(backup_ / entry, live_ / entry); !moved) return moved;
        carried_.push_back(entry);
        step_done("carry:" + entry.generic_string());
    }
    return {};
}

Result<void> PendingRestore::finalize() && {
    const PendingRestore done = std::move(*this);
    if (!done.has_backup_ || !tree_exists(done.backup_)) return {};
    if (auto failed = remove_tree(done.backup_)) {
        return std::unexpected(io(fmt::format("remove restore backup: {}", *failed)));
    }
    sync_root(done.backup_.parent_path());
    step_done("finalize:backup");
    return {};
}

Result<void> PendingRestore::return_carried_entries() {
    for (auto it = carried_.rbegin(); it != carried_.rend(); ++it) {
        if (tree_exists(backup_ / *it)) continue;
        if (auto moved = move_entry(live_ / *it, backup_ / *it); !moved) return moved;
        step_done("rollback:return:" + it->generic_string());
    }
    return {};
}

Result<void> PendingRestore::rollback() && {
    PendingRestore done = std::move(*this);
    if (!done.has_backup_) {
        if (!tree_exists(done.live_)) return {};
        if (auto failed = remove_tree(done.live_)) {
            return std::unexpected(io(fmt::format("remove failed restore: {}", *failed)));
        }
        sync_root(done.live_.parent_path());
        step_done("rollback:remove");
        return {};
    }
    if (!tree_exists(done.live_)) {
        if (auto failed = rename_durably(done.backup_, done.live_, "rollback:backup")) {
            return std::unexpected(io(fmt::format("restore live backup: {}", *failed)));
        }
        return {};
    }
    if (auto returned = done.return_carried_entries(); !returned) {
        return std::unexpected(io(fmt::format("return carried entries to the live backup: {}; both trees were kept",
                                              returned.error().to_string())));
    }
    const fs::path displaced =
        done.live_.parent_path() / (std::string(kDisplacedPrefix) + utils::Uuid::v4().to_string());
    if (auto failed = rename_durably(done.live_, displaced, "rollback:displace")) {
        return std::unexpected(io(fmt::format("preserve failed restore: {}", *failed)));
    }
    if (auto failed = rename_durably(done.backup_, done.live_, "rollback:restore")) {
        if (auto undo = rename_durably(displaced, done.live_, "rollback:undisplace")) {
            return std::unexpected(
                io(fmt::format("restore live backup: {}; restoring recovered tree also failed: {}; recovered tree "
                               "remains at {}",
                               *failed, *undo, shown(displaced))));
        }
        return std::unexpected(io(fmt::format("restore live backup: {}; recovered tree was restored", *failed)));
    }
    if (auto failed = remove_tree(displaced)) {
        log::warn(kRestoreLogTarget, "failed to remove displaced autosave restore",
                  {{"path", shown(displaced)}, {"error", *failed}});
    } else {
        sync_root(done.live_.parent_path());
        step_done("rollback:remove-displaced");
    }
    return {};
}

}  // namespace tavik::commands::auto_save
