#include "persistence/folder_dirs_reconcile.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "persistence/folder_dirs.hpp"
#include "persistence/media/import.hpp"
#include "commands/project/import_copy.hpp"
#include "persistence/media/media_audit.hpp"
#include "persistence/project_support.hpp"
#include "state/project_watcher.hpp"
#include "utils/log.hpp"
#include "utils/path_components.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderDirsLog = "tavik_app_lib::commands::project::folder_dirs";

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    return !ec;
}

std::size_t component_count(const fs::path& path) {
    std::size_t n = 0;
    for (const fs::path& part : path) n += !part.empty();
    return n;
}

using DirMap = std::vector<std::pair<utils::Uuid, fs::path>>;

Result<DirMap> directory_map(const std::vector<types::MediaFolder>& folders) {
    DirMap out;
    out.reserve(folders.size());
    for (const types::MediaFolder& folder : folders) {
        auto dir = folder_relative_dir(folders, folder.id);
        if (!dir) return std::unexpected(std::move(dir.error()));
        out.emplace_back(folder.id, std::move(*dir));
    }
    return out;
}

const fs::path* find_dir(const DirMap& map, const utils::Uuid& id) {
    for (const auto& [key, dir] : map) {
        if (key == id) return &dir;
    }
    return nullptr;
}

// `relative` (below `root`) followed through the moves made so far, so a
// bin whose parent directory already moved is looked for at its new place.
// Absolute when a move took it outside `root`.
fs::path follow_moves(const fs::path& root, fs::path relative, const std::vector<FolderMove>& moved) {
    for (const auto& [from, to] : moved) {
        std::string rest;
        if (!utils::strip_path_prefix((root / relative).native(), from.native(), rest)) continue;
        std::string to_relative;
        fs::path base = utils::strip_path_prefix(to.native(), root.native(), to_relative) ? fs::path(to_relative) : to;
        relative = rest.empty() ? base : base / rest;
    }
    return relative;
}

Result<void> create_dirs(const fs::path& dir, std::string_view what) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, std::string(what) + error_text(ec)));
    return {};
}

// The target entry is another regular file with the same bytes as `entry`.
// A target that is a link, or that is `entry` itself under another name,
// never counts: deleting the "duplicate" would take away the file the
// target still needs.
bool duplicate_of(const fs::path& entry, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(target, ec)) || ec) return false;
    if (fs::equivalent(entry, target, ec) || ec) return false;
    return import_copy::same_file_contents(entry, target);
}

}  // namespace

Result<void> merge_dir_into(const fs::path& source_dir, const fs::path& target_dir, std::vector<FolderMove>& moved,
                            std::vector<FolderMove>& same) {
    const auto unreadable = [](const std::error_code& ec) {
        return std::unexpected(TavikError::from_io(ec, "read bin directory: " + error_text(ec)));
    };
    std::error_code ec;
    fs::directory_iterator it(source_dir, ec);
    if (ec) return unreadable(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return unreadable(ec);
        const fs::directory_entry& entry = *it;
        const fs::path target = target_dir / entry.path().filename();
        const fs::file_status own = entry.symlink_status(ec);
        if (ec) return unreadable(ec);
        std::error_code target_ec;
        const fs::file_status target_status = fs::status(target, target_ec);
        if (fs::is_directory(own) && !target_ec && fs::is_directory(target_status)) {
            if (auto merged = merge_dir_into(entry.path(), target, moved, same); !merged) return merged;
            continue;
        }
        if (fs::is_regular_file(own) && !target_ec && fs::is_regular_file(target_status) &&
            duplicate_of(entry.path(), target)) {
            same.emplace_back(entry.path(), target);
            continue;
        }
        auto destination =
            import::unique_destination_in_dir(target_dir, utils::lossy_utf8(entry.path().filename().native()));
        if (!destination) return std::unexpected(std::move(destination.error()));
        state::stamp_project_self_write(entry.path());
        state::stamp_project_self_write(*destination);
        if (auto renamed = utils::rename_noreplace(entry.path(), *destination); !renamed) {
            return std::unexpected(
                TavikError::from_io(renamed.error(), "merge bin directory: " + error_text(renamed.error())));
        }
        media_audit::record("bin-dir-merge", entry.path(), "to=" + destination->string());
        moved.emplace_back(entry.path(), *destination);
    }
    return {};
}

Result<std::vector<FolderMove>> reconcile_folder_dirs(const fs::path& root,
                                                      const std::vector<types::MediaFolder>& old_folders,
                                                      const std::vector<types::MediaFolder>& new_folders) {
    auto old_dirs = directory_map(old_folders);
    if (!old_dirs) return std::unexpected(std::move(old_dirs.error()));
    auto new_dirs = directory_map(new_folders);
    if (!new_dirs) return std::unexpected(std::move(new_dirs.error()));

    std::vector<FolderMove> moved;
    std::vector<FolderMove> same;
    std::vector<fs::path> merged;

    const auto create_and_move = [&]() -> Result<void> {
        std::vector<fs::path> created;
        for (const auto& [id, dir] : *new_dirs) {
            if (!find_dir(*old_dirs, id)) created.push_back(dir);
        }
        std::stable_sort(created.begin(), created.end(), [](const fs::path& a, const fs::path& b) {
            return component_count(a) < component_count(b);
        });
        for (const fs::path& dir : created) {
            const fs::path absolute = root / dir;
            state::stamp_project_self_write(absolute);
            if (auto made = create_dirs(absolute, "create bin directory: "); !made) return made;
        }

        std::vector<std::pair<fs::path, fs::path>> renamed;
        for (const auto& [id, dir] : *new_dirs) {
            const fs::path* before = find_dir(*old_dirs, id);
            if (before && !utils::same_path_components(before->native(), dir.native())) {
                renamed.emplace_back(*before, dir);
            }
        }
        std::stable_sort(renamed.begin(), renamed.end(), [](const auto& a, const auto& b) {
            return component_count(a.first) < component_count(b.first);
        });
        for (const auto& [before, after] : renamed) {
            const fs::path source = root / follow_moves(root, before, moved);
            const fs::path target = root / after;
            if (utils::same_path_components(source.native(), target.native())) continue;
            if (!entry_exists(source)) {
                if (auto made = create_dirs(target, "create bin directory: "); !made) return made;
                continue;
            }
            if (auto made = create_dirs(target.parent_path(), "create bin parent: "); !made) return made;
            std::error_code ec;
            if (fs::is_directory(target, ec)) {
                if (auto poured = merge_dir_into(source, target, moved, same); !poured) return poured;
                merged.push_back(source);
                continue;
            }
            state::stamp_project_self_write(source);
            state::stamp_project_self_write(target);
            if (auto done = utils::rename_noreplace(source, target); !done) {
                return std::unexpected(
                    TavikError::from_io(done.error(), "move bin directory: " + error_text(done.error())));
            }
            media_audit::record("bin-dir-move", source, "to=" + target.string());
            moved.emplace_back(source, target);
        }
        return {};
    };

    if (auto unit = create_and_move(); !unit) {
        const std::string failed = unit.error().to_string();
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            const auto& [from, to] = *it;
            if (entry_exists(from)) {
                return std::unexpected(TavikError::io(failed + "; cannot restore occupied path " + from.string()));
            }
            if (auto back = utils::rename_noreplace(to, from); !back) {
                return std::unexpected(
                    TavikError::io(failed + "; folder rollback failed: " + error_text(back.error())));
            }
        }
        return std::unexpected(std::move(unit.error()));
    }

    for (const auto& [duplicate, kept] : same) {
        state::stamp_project_self_write(duplicate);
        std::error_code ec;
        if (fs::remove(duplicate, ec) && !ec) {
            media_audit::record("bin-dir-merge-same-file", duplicate, "kept=" + kept.string());
        }
        moved.emplace_back(duplicate, kept);
    }
    for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
        // rmdir removes only an empty directory; anything else stays.
        (void)::rmdir(it->c_str());
    }

    std::vector<fs::path> removed;
    for (const auto& [id, dir] : *old_dirs) {
        if (!find_dir(*new_dirs, id)) removed.push_back(dir);
    }
    std::stable_sort(removed.begin(), removed.end(), [](const fs::path& a, const fs::path& b) {
        return component_count(a) > component_count(b);
    });
    for (const fs::path& dir : removed) {
        const fs::path absolute = root / follow_moves(root, dir, moved);
        state::stamp_project_self_write(absolute);
        if (::rmdir(absolute.c_str()) == 0 || errno == ENOENT) continue;
        const std::string error = os_error_text(errno);
        log::info(kFolderDirsLog, "bin folder removed but its directory is not empty; leaving it",
                  {{"dir", absolute.string()}, {"error", error}});
        media_audit::record("bin-dir-delete-skipped", absolute, error);
    }
    return moved;
}

}  // namespace tavik::commands::project
