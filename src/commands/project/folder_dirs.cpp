#include "commands/project/folder_dirs.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <set>
#include <system_error>
#include <unordered_map>

#include <cerrno>
#include <fstream>
#include <map>

#include <unistd.h>

#include "commands/project/import.hpp"
#include "commands/project/import_copy.hpp"
#include "commands/project/media_audit.hpp"
#include "commands/project/project_support.hpp"
#include "state/project_watcher.hpp"
#include "utils/log.hpp"
#include "utils/path_components.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDropped = std::string_view("\0\"*/:<>?\\|", 10);

constexpr std::array<std::string_view, 22> kReserved = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

const types::MediaFolder* find_folder(const std::vector<types::MediaFolder>& folders, const utils::Uuid& id) {
    for (const types::MediaFolder& folder : folders) {
        if (folder.id == id) return &folder;
    }
    return nullptr;
}

// `rest` with its last component taken off: none when `rest` is empty (the
// root itself), "" for a name directly in the root.
std::optional<std::string> parent_of(const std::string& rest) {
    if (rest.empty()) return std::nullopt;
    const auto slash = rest.rfind('/');
    return slash == std::string::npos ? std::string() : rest.substr(0, slash);
}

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

std::string safe_path_component(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    for (char c : name) {
        if (kDropped.find(c) == std::string_view::npos) kept.push_back(c);
    }

    std::string out;
    out.reserve(kept.size());
    bool pending_space = false;
    for (std::size_t at = 0; at < kept.size();) {
        if (const std::size_t n = utils::unicode_space_at(kept, at); n > 0) {
            pending_space = !out.empty();
            at += n;
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(kept[at++]);
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return "Bin";

    const std::string stem = ascii_upper(std::string_view(out).substr(0, out.find('.')));
    if (!stem.empty() && std::find(kReserved.begin(), kReserved.end(), stem) != kReserved.end()) out.push_back('_');
    return out;
}

std::size_t folder_depth(const std::vector<types::MediaFolder>& folders, std::size_t index) {
    std::size_t depth = 0;
    std::set<utils::Uuid> seen;
    const types::MediaFolder* current = &folders.at(index);
    while (current->parent_id) {
        if (!seen.insert(*current->parent_id).second) return std::numeric_limits<std::size_t>::max();
        const types::MediaFolder* parent = find_folder(folders, *current->parent_id);
        if (parent == nullptr) break;
        ++depth;
        current = parent;
    }
    return depth;
}

bool coerce_folder_names(std::vector<types::MediaFolder>& folders) {
    std::vector<std::size_t> order(folders.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::size_t> depths(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) depths[i] = folder_depth(folders, i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depths[a] < depths[b]; });

    bool changed = false;
    std::vector<std::size_t> done;
    done.reserve(folders.size());
    for (const std::size_t index : order) {
        types::MediaFolder& folder = folders[index];
        std::set<std::string> taken;
        for (const std::size_t other : done) {
            if (folders[other].parent_id == folder.parent_id) taken.insert(folders[other].name);
        }
        const std::string base = safe_path_component(folder.name);
        std::optional<std::string> chosen;
        if (!taken.contains(base)) chosen = base;
        for (int n = 1; !chosen && n <= 999; ++n) {
            std::string candidate = base + " (" + std::to_string(n) + ")";
            if (!taken.contains(candidate)) chosen = std::move(candidate);
        }
        if (!chosen) chosen = base + " (" + utils::Uuid::v4().to_string() + ")";
        if (*chosen != folder.name) {
            folder.name = std::move(*chosen);
            changed = true;
        }
        done.push_back(index);
    }
    return changed;
}

std::expected<fs::path, TavikError> folder_relative_dir(const std::vector<types::MediaFolder>& folders,
                                                         const std::optional<utils::Uuid>& folder_id) {
    std::vector<const std::string*> names;
    std::set<utils::Uuid> visited;
    for (std::optional<utils::Uuid> id = folder_id; id;) {
        if (!visited.insert(*id).second) {
            return std::unexpected(TavikError::edit_rejected("bin folder tree has a cycle at " + id->to_string()));
        }
        const types::MediaFolder* folder = find_folder(folders, *id);
        if (folder == nullptr) {
            return std::unexpected(TavikError::edit_rejected("bin folder " + id->to_string() + " not found"));
        }
        names.push_back(&folder->name);
        id = folder->parent_id;
    }
    fs::path out;
    for (auto name = names.rbegin(); name != names.rend(); ++name) out /= **name;
    return out;
}

void place_items_by_directory(const fs::path& project_root, const std::vector<types::MediaFolder>& folders,
                              std::vector<types::MediaItem>& items) {
    std::vector<types::MediaFolder> coerced = folders;
    coerce_folder_names(coerced);
    std::unordered_map<std::string, utils::Uuid> by_dir;
    for (const types::MediaFolder& folder : coerced) {
        if (auto dir = folder_relative_dir(coerced, folder.id)) by_dir.try_emplace(dir->generic_string(), folder.id);
    }

    std::error_code ec;
    const fs::path canonical_root = fs::canonical(project_root, ec);
    for (types::MediaItem& item : items) {
        if (item.folder_id && item.folder_id->is_nil()) continue;
        std::string rest;
        if (!utils::strip_path_prefix(item.file_path, project_root.native(), rest) &&
            (ec || !utils::strip_path_prefix(item.file_path, canonical_root.native(), rest))) {
            continue;
        }
        const std::optional<std::string> parent = parent_of(rest);
        if (!parent) continue;
        if (parent->empty()) {
            item.folder_id.reset();
            continue;
        }
        if (auto bin = by_dir.find(*parent); bin != by_dir.end()) item.folder_id = bin->second;
    }
}

std::optional<std::pair<utils::Uuid, bool>> adopt_directory_bins(std::vector<types::MediaFolder>& folders,
                                                                  const fs::path& relative_dir) {
    std::vector<std::string> names;
    for (const fs::path& part : relative_dir) {
        const std::string& text = part.native();
        if (text.empty() || part.has_root_path() || text == "." || text == "..") return std::nullopt;
        if (utils::lossy_utf8(text) != text || safe_path_component(text) != text) return std::nullopt;
        names.push_back(text);
    }
    if (names.empty()) return std::nullopt;

    std::optional<utils::Uuid> parent;
    bool created = false;
    for (const std::string& name : names) {
        const auto found = std::find_if(folders.begin(), folders.end(), [&](const types::MediaFolder& f) {
            return f.parent_id == parent && f.name == name;
        });
        if (found != folders.end()) {
            parent = found->id;
            continue;
        }
        types::MediaFolder made{utils::Uuid::v4(), name, parent};
        parent = made.id;
        folders.push_back(std::move(made));
        created = true;
    }
    return std::pair{*parent, created};
}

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
