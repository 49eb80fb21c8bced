#include "state/git_repo/stale_locks.hpp"

#include <system_error>

namespace tavik::state::git_detail {

namespace {

namespace fs = std::filesystem;

bool is_lock_file(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.path().extension() == ".lock" && entry.is_regular_file(error) && !entry.is_symlink(error);
}

void remove_lock(const fs::path& path, std::vector<fs::path>& removed) {
    std::error_code error;
    if (fs::remove(path, error)) removed.push_back(path);
}

}  // namespace

std::vector<fs::path> remove_stale_git_locks(const fs::path& git_dir) {
    std::vector<fs::path> removed;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(git_dir, error))) return removed;
    for (fs::directory_iterator it(git_dir, error), end; !error && it != end; it.increment(error)) {
        if (is_lock_file(*it)) remove_lock(it->path(), removed);
    }
    for (const char* folder : {"refs", "logs"}) {
        const fs::path top = git_dir / folder;
        std::error_code walk_error;
        if (!fs::is_directory(fs::symlink_status(top, walk_error))) continue;
        // The walk does not enter linked folders (no follow_directory_symlink).
        for (fs::recursive_directory_iterator it(top, walk_error), end; !walk_error && it != end;
             it.increment(walk_error)) {
            if (is_lock_file(*it)) remove_lock(it->path(), removed);
        }
    }
    return removed;
}

}  // namespace tavik::state::git_detail
