#include "persistence/media/media_actions.hpp"

#include <system_error>

#include "persistence/project_support.hpp"
#include "utils/path_components.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/utf8.hpp"
#include "tavik-mlt/gates.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace media_actions {

namespace {

fs::path lexical_path(const fs::path& path) {
    fs::path out = path.root_path();
    std::vector<fs::path> parts;
    for (const fs::path& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    for (const fs::path& part : parts) out /= part;
    return out;
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    return !ec;
}

}  // namespace

fs::path normalized_media_path(const fs::path& path) {
    const fs::path lexical = lexical_path(path);
    fs::path existing = lexical;
    std::vector<fs::path> pending;
    while (!entry_exists(existing)) {
        if (!existing.has_filename() || !existing.has_parent_path() || existing.parent_path() == existing) {
            return lexical;
        }
        pending.push_back(existing.filename());
        existing = existing.parent_path();
    }
    std::error_code ec;
    fs::path out = fs::canonical(existing, ec);
    if (ec) return lexical;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) out /= *it;
    return out;
}

Result<void> move_project_entry_for_history(const fs::path& from, const fs::path& to) {
    if (utils::same_path_components(from.native(), to.native())) return {};
    std::error_code ec;
    (void)fs::symlink_status(from, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, "undo move source not found: " + error_text(ec)));
    if (entry_exists(to)) return std::unexpected(TavikError::edit_rejected("'" + to.string() + "' already exists"));
    const fs::path parent = to.parent_path();
    if (!to.has_filename() || parent.empty()) {
        return std::unexpected(TavikError::edit_rejected("Undo move destination has no parent"));
    }
    if (!fs::is_directory(parent, ec) || ec) {
        return std::unexpected(TavikError::io("undo move destination is not a directory: " + parent.string()));
    }
    // The exclusive rename closes the gap between the check above and the
    // move: an entry created at `to` meanwhile is never replaced.
    auto moved = mlt::with_sources_unopened([&] { return utils::rename_noreplace(from, to); });
    if (!moved) {
        if (moved.error() == std::errc::file_exists || moved.error() == std::errc::directory_not_empty) {
            return std::unexpected(TavikError::edit_rejected("'" + to.string() + "' already exists"));
        }
        return std::unexpected(TavikError::from_io(moved.error(), "undo move failed: " + error_text(moved.error())));
    }
    return {};
}

void update_project_media_paths(types::ProjectState& project, const fs::path& from, const fs::path& to) {
    const std::string base = normalized_media_path(from).native();
    if (base.empty()) return;  // an empty path is no place; it would match every item
    for (types::MediaItem& item : project.media_items) {
        const std::string path = normalized_media_path(item.file_path).native();
        std::string rest;
        if (!utils::strip_path_prefix(path, base, rest)) continue;
        if (rest.empty()) {
            item.file_path = to.string();
            if (to.has_filename()) item.file_name = utils::lossy_utf8(to.filename().native());
        } else {
            item.file_path = (to / rest).string();
        }
    }
}

std::vector<utils::Uuid> media_ids_for_changed_paths(const std::vector<types::MediaItem>& items,
                                                     const std::vector<fs::path>& paths) {
    std::vector<std::string> bases;
    bases.reserve(paths.size());
    for (const fs::path& path : paths) {
        std::string base = normalized_media_path(path).native();
        if (!base.empty()) bases.push_back(std::move(base));
    }
    std::vector<utils::Uuid> ids;
    for (const types::MediaItem& item : items) {
        const std::string path = normalized_media_path(item.file_path).native();
        std::string rest;
        for (const std::string& base : bases) {
            if (utils::strip_path_prefix(path, base, rest)) {
                ids.push_back(item.id);
                break;
            }
        }
    }
    return ids;
}

}  // namespace media_actions

}  // namespace tavik::commands::project
