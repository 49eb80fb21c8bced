#include "commands/project/trash_storage.hpp"

#include <filesystem>
#include <system_error>

namespace tavik::commands::project::trash_storage {

namespace {

namespace fs = std::filesystem;

fs::path resolve(const ProjectFileTrashBatch& batch, const std::string& path) {
    fs::path p(path);
    if (p.is_relative() && !batch.project_root.empty()) p = fs::path(batch.project_root) / p;
    return p.lexically_normal();
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

Result<void> move(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    ec.clear();
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, "rename " + from.string() + " -> " + to.string()));
    return {};
}

}  // namespace

Result<void> restore_batch(const ProjectFileTrashBatch& batch, json::UtcDateTime now) {
    for (const auto& e : batch.entries) {
        if (now - batch.trashed_at > kUndoPeriod) {
            return std::unexpected(TavikError::edit_rejected(
                "cannot restore media because its 5-minute undo period expired: " + e.original_path));
        }
        if (present(resolve(batch, e.original_path))) {
            return std::unexpected(TavikError::edit_rejected(
                "cannot restore media because the original path already exists: " + e.original_path));
        }
    }
    for (const auto& e : batch.entries) {
        if (auto moved = move(resolve(batch, e.trash_path), resolve(batch, e.original_path)); !moved) return moved;
    }
    return {};
}

Result<std::vector<std::string>> requarantine_batch(const ProjectFileTrashBatch& batch, json::UtcDateTime) {
    for (const auto& e : batch.entries) {
        if (!present(resolve(batch, e.original_path))) {
            return std::unexpected(TavikError::edit_rejected(
                "cannot redo media deletion because the original is missing: " + e.original_path));
        }
        if (present(resolve(batch, e.trash_path))) {
            return std::unexpected(TavikError::edit_rejected(
                "cannot redo media deletion because quarantine already exists: " + e.trash_path));
        }
    }
    std::vector<std::string> moved;
    for (const auto& e : batch.entries) {
        if (auto m = move(resolve(batch, e.original_path), resolve(batch, e.trash_path)); !m) {
            return std::unexpected(std::move(m.error()));
        }
        moved.push_back(e.original_path);
    }
    return moved;
}

}  // namespace tavik::commands::project::trash_storage

namespace tavik::commands::project::trash_paths {

bool same_logical_path(std::string_view a, std::string_view b) {
    auto norm = [](std::string_view s) {
        std::filesystem::path p = std::filesystem::path(s).lexically_normal();
        std::string text = p.generic_string();
        while (text.size() > 1 && text.ends_with('/')) text.pop_back();
        return text;
    };
    return norm(a) == norm(b);
}

}  // namespace tavik::commands::project::trash_paths
