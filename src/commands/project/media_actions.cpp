#include "commands/project/media_actions.hpp"

#include <mutex>
#include <set>
#include <system_error>

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace media_actions {

Result<void> move_project_entry_for_history(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::symlink_status(from, ec).type() == fs::file_type::not_found) {
        return std::unexpected(TavikError::edit_rejected("undo move source not found: " + from.string()));
    }
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
        return std::unexpected(TavikError::edit_rejected("'" + to.string() + "' already exists"));
    }
    if (!to.has_parent_path()) return std::unexpected(TavikError::edit_rejected("Undo move destination has no parent"));
    if (!fs::is_directory(to.parent_path(), ec)) {
        return std::unexpected(
            TavikError::edit_rejected("undo move destination is not a directory: " + to.parent_path().string()));
    }
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, "rename " + from.string() + " -> " + to.string()));
    return {};
}

void update_project_media_paths(types::ProjectState& project, const fs::path& from, const fs::path& to) {
    const fs::path base = from.lexically_normal();
    for (types::MediaItem& item : project.media_items) {
        const fs::path path = fs::path(item.file_path).lexically_normal();
        const fs::path rel = path.lexically_relative(base);
        if (rel.empty() || *rel.begin() == "..") continue;
        item.file_path = (rel == "." ? to : to / rel).lexically_normal().string();
    }
}

}  // namespace media_actions

namespace {
std::mutex seam_mutex;
folder_dirs::Reconcile installed_reconcile;
}  // namespace

namespace folder_dirs {

Result<std::vector<FolderMove>> reconcile_folder_dirs(const fs::path& root,
                                                      const std::vector<types::MediaFolder>& old_bins,
                                                      const std::vector<types::MediaFolder>& new_bins) {
    Reconcile step;
    {
        std::lock_guard lock(seam_mutex);
        step = installed_reconcile;
    }
    if (!step) return std::vector<FolderMove>{};  // bins have no folders on disk yet
    return step(root, old_bins, new_bins);
}

void set_reconcile(Reconcile r) {
    std::lock_guard lock(seam_mutex);
    installed_reconcile = std::move(r);
}

}  // namespace folder_dirs

}  // namespace tavik::commands::project
