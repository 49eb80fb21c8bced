#include "persistence/auto_save/crash_recovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge/file_text.hpp"
#include "bridge/workspace_merge.hpp"
#include "persistence/auto_save/legacy_autosave_read.hpp"
#include "persistence/auto_save/recovery_support.hpp"
#include "state/auto_save/snapshot.hpp"
#include "persistence/auto_save/utc_text.hpp"
#include "persistence/dirs.hpp"
#include "commands/project/workspace_detect.hpp"
#include "state/app/app_state.hpp"
#include "state/legacy_autosave.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::auto_save {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDismissedSuffix = ".dismissed";

runtime::Task<std::optional<std::string>> project_file_path(state::app::AppState& state) {
    auto project = co_await state.project.project.read();
    co_return project->project_info.file_path;
}

// Where the window's project lives: a workspace root, or none for a legacy
// single-file project (two stat calls at most, so on the blocking pool).
runtime::Task<std::optional<fs::path>> workspace_root_of(std::string file_path) {
    auto resolve = [file_path = std::move(file_path)] { return types::resolve_workspace_root(fs::path(file_path)); };
    co_return co_await runtime::spawn_blocking(std::move(resolve));
}

}  // namespace

Result<FileTime> mtime_of_blocking(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(TavikError::io(fmt::format("stat {}: {}", display(path), os_error_text(errno))));
    }
    // Linux always reports a modification time; "mtime {}: {}" is the
    // answer of systems that may not, and cannot arise here.
    const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return FileTime(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch));
}

runtime::Task<Result<FileTime>> mtime_of(fs::path path) {
    auto read = [path = std::move(path)] { return mtime_of_blocking(path); };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

std::string artifact_saved_at_blocking(const fs::path& path) {
    std::error_code ec;
    const fs::path timed = fs::is_directory(path, ec) ? path / "project.tavik" : path;
    auto time = mtime_of_blocking(timed);
    if (!time) return utc_offset_text(std::chrono::system_clock::now());
    return utc_offset_text(std::chrono::time_point_cast<std::chrono::system_clock::duration>(*time));
}

runtime::Task<std::string> artifact_saved_at(fs::path path) {
    auto read = [path = std::move(path)] { return artifact_saved_at_blocking(path); };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

Result<types::ProjectState> validate_snapshot_content(const fs::path& dir, const fs::path& root) {
    auto text = bridge::read_file_text(dir / "project.tavik");
    if (!text) return std::unexpected(corrupted("Snapshot project.tavik unreadable: " + text.error()));
    if (utils::lossy_utf8(*text) != *text) {
        return std::unexpected(corrupted("Snapshot project.tavik unreadable: stream did not contain valid UTF-8"));
    }
    if (utils::trim_unicode_space(*text).empty()) return std::unexpected(corrupted("Snapshot project.tavik is empty"));
    auto project = bridge::workspace_to_project_from_tavik_dir(dir, root);
    if (!project) return std::unexpected(corrupted("Bridge conversion error: " + project.error().display()));
    return std::move(*project);
}

bool entry_dir_is_corrupt_split(const fs::path& dir) {
    auto mode = project::detect_workspace_storage_mode(dir / "project.tavik");
    return mode && *mode == state::app::ProjectStorageMode::CorruptSplit;
}

Result<std::optional<MultifileOffer>> check_multifile_recovery_blocking(const fs::path& root) {
    auto listed = list_snapshots_blocking(root);
    if (!listed) return std::unexpected(listed.error());
    std::vector<fs::path> snapshots = std::move(*listed);
    std::stable_sort(snapshots.begin(), snapshots.end());

    const fs::path tavik_dir = root / ".tavik";
    auto live_time = mtime_of_blocking(tavik_dir / "project.tavik");
    if (!live_time) return std::unexpected(live_time.error());
    // A damaged live workspace makes every snapshot worth offering, however
    // old: the live files are not a usable project.
    const bool live_corrupt = entry_dir_is_corrupt_split(tavik_dir);

    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
        const fs::path& snapshot = *it;
        if (utils::lossy_utf8(snapshot.filename().native()).ends_with(kDismissedSuffix)) continue;
        if (!live_corrupt) {
            auto snapshot_time = mtime_of_blocking(snapshot);
            if (!snapshot_time) return std::unexpected(snapshot_time.error());
            if (*snapshot_time <= *live_time) continue;
        }
        if (entry_dir_is_corrupt_split(snapshot)) {
            log::warn(kRecoveryLogTarget,
                      fmt::format("autosave snapshot {} captured a damaged split workspace; trying an older snapshot",
                                  display(snapshot)),
                      {{"path", display(snapshot)}});
            continue;
        }
        if (auto valid = validate_snapshot_content(snapshot, root); !valid) {
            log::warn(kRecoveryLogTarget,
                      fmt::format("autosave snapshot {} failed validation; trying an older snapshot", display(snapshot)),
                      {{"path", display(snapshot)}});
            continue;
        }
        return std::optional<MultifileOffer>(MultifileOffer{display(snapshot), live_corrupt, snapshot});
    }
    return std::optional<MultifileOffer>{};
}

runtime::Task<Result<std::optional<MultifileOffer>>> check_multifile_recovery(fs::path root) {
    auto search = [root = std::move(root)] { return check_multifile_recovery_blocking(root); };
    co_return co_await runtime::spawn_blocking(std::move(search));
}

runtime::Task<Result<std::optional<MultifileOffer>>> check_autosave_recovery_impl(state::app::AppState& state) {
    state::AutoSaveState& auto_save = state.project.auto_save;
    if (!auto_save.enabled.load()) co_return std::optional<MultifileOffer>{};
    const std::optional<std::string> file_path = co_await project_file_path(state);
    if (!file_path) co_return std::optional<MultifileOffer>{};
    const std::optional<fs::path> root = co_await workspace_root_of(*file_path);
    if (root) {
        if (!auto_save.stale_session_lock.load()) co_return std::optional<MultifileOffer>{};
        co_return co_await check_multifile_recovery(*root);
    }
    auto legacy = [project = fs::path(*file_path)]() -> std::optional<MultifileOffer> {
        if (!state::has_autosave(project)) return std::nullopt;
        const fs::path copy = state::autosave_path_for(project);
        return MultifileOffer{display(copy), false, copy};
    };
    co_return co_await runtime::spawn_blocking(std::move(legacy));
}

runtime::Task<Result<std::optional<AutosaveRecoveryInfo>>> check_autosave_recovery_info(state::app::AppState& state) {
    auto offer = co_await check_autosave_recovery_impl(state);
    if (!offer) co_return std::unexpected(std::move(offer.error()));
    if (!*offer) co_return std::optional<AutosaveRecoveryInfo>{};
    std::string saved_at = co_await artifact_saved_at((*offer)->folder);
    co_return std::optional<AutosaveRecoveryInfo>(
        AutosaveRecoveryInfo{std::move((*offer)->path), std::move(saved_at), (*offer)->workspace_corrupt});
}

Result<void> retire_dismissed_snapshot_blocking(const fs::path& root, const fs::path& offered) {
    auto latest = latest_snapshot_blocking(root);
    if (!latest) return std::unexpected(latest.error());
    if (*latest == offered) {
        std::error_code ignored;
        fs::remove_all(offered, ignored);
        return {};
    }
    // Newer snapshots exist but none of them loads: this one is the last
    // copy that does, so it is kept under a name no offer considers.
    fs::path retired = offered;
    retired += kDismissedSuffix;
    std::error_code ec;
    fs::rename(offered, retired, ec);
    if (ec) {
        log::warn(kRecoveryLogTarget,
                  fmt::format("could not retire dismissed autosave snapshot {}: {}; it stays offerable after a crash",
                              display(offered), os_error_text(ec.value())),
                  {{"path", display(offered)}, {"error", os_error_text(ec.value())}});
    } else {
        log::info(kRecoveryLogTarget,
                  fmt::format("kept dismissed autosave snapshot as {}: newer snapshots exist but none of them load, "
                              "so this is the last recoverable copy",
                              display(retired)),
                  {{"path", display(retired)}});
    }
    return {};
}

runtime::Task<Result<void>> dismiss_autosave_recovery_impl(state::app::AppState& state) {
    const std::optional<std::string> file_path = co_await project_file_path(state);
    if (!file_path) co_return Result<void>{};
    const std::optional<fs::path> root = co_await workspace_root_of(*file_path);
    if (!root) {
        auto remove = [project = fs::path(*file_path)] { return state::remove_autosave(project); };
        auto removed = co_await runtime::spawn_blocking(std::move(remove));
        if (!removed) {
            co_return std::unexpected(TavikError::io(
                fmt::format("Failed to remove autosave file: {}", os_error_text(removed.error().value()))));
        }
        state.project.auto_save.stale_session_lock = false;
        co_return Result<void>{};
    }
    // The folder lock is held from before the search until the snapshot is
    // retired, so no auto-save or recovery changes the folder in between.
    auto dismiss = [root = *root]() -> Result<void> {
        auto held = project::try_workspace_lifecycle_lock(root);
        if (!held) return std::unexpected(std::move(held.error()));
        if (!*held) return std::unexpected(TavikError::edit_rejected(std::string(kBusyInThisProcess)));
        auto offer = check_multifile_recovery_blocking(root);
        if (!offer) return std::unexpected(std::move(offer.error()));
        if (!*offer) return {};
        return retire_dismissed_snapshot_blocking(root, (*offer)->folder);
    };
    auto dismissed = co_await runtime::spawn_blocking(std::move(dismiss));
    if (!dismissed) co_return dismissed;
    state.project.auto_save.stale_session_lock = false;
    co_return Result<void>{};
}

}  // namespace tavik::commands::auto_save
