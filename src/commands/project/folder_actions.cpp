#include "commands/project/folder_actions.hpp"

#include <filesystem>
#include <system_error>

#include "persistence/active_root.hpp"
#include "commands/project/file_move.hpp"
#include "persistence/media/media_actions.hpp"
#include "persistence/media/media_audit.hpp"
#include "persistence/project_support.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/project_watcher.hpp"
#include "utils/log.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::folder_actions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::project::folder_actions";
constexpr std::string_view kSidecar = "Cannot touch paths inside the .tavik/ sidecar";
constexpr int kMaxFolderNumber = 999;

std::unexpected<TavikError> rejected(std::string text) {
    return std::unexpected(TavikError::edit_rejected(std::move(text)));
}

bool lies_under(const fs::path& path, const fs::path& root) {
    std::string rest;
    return utils::strip_path_prefix(path.native(), root.native(), rest);
}

Result<fs::path> canonical_root_of(const std::optional<std::string>& root) {
    if (!root) return rejected("No active project");
    std::error_code ec;
    fs::path canonical = fs::canonical(*root, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, "project root unreadable: " + error_text(ec)));
    return canonical;
}

}  // namespace

std::optional<std::string> invalid_folder_name(std::string_view name) {
    if (name.empty()) return "Folder name is empty";
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return "Folder name cannot contain path separators";
    }
    if (name == "." || name == "..") return "Folder name is reserved";
    return std::nullopt;
}

runtime::Task<Result<std::string>> create_project_folder(std::shared_ptr<state::ProjectSession> session,
                                                         std::string parent_path, std::string name) {
    const log::Span span(log::Level::info, std::string(kLog), "create_project_folder",
                         {{"parentPath", parent_path}, {"name", name}});
    const std::string trimmed(utils::trim_unicode_space(name));
    if (auto invalid = invalid_folder_name(trimmed)) co_return rejected(*invalid);
    if (path_traverses_sidecar(fs::path(parent_path))) co_return rejected(std::string(kSidecar));
    const std::optional<std::string> root = co_await media_actions::active_project_root(session->state());
    auto canonical_root = canonical_root_of(root);
    if (!canonical_root) co_return std::unexpected(std::move(canonical_root.error()));
    std::error_code ec;
    const fs::path parent = fs::canonical(parent_path, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, "path not found: " + error_text(ec)));
    if (!lies_under(parent, *canonical_root)) co_return rejected("Path must stay inside the project root");
    if (!fs::is_directory(parent, ec)) co_return rejected("Parent is not a directory");

    for (int n = 0; n <= kMaxFolderNumber; ++n) {
        const std::string candidate = n == 0 ? trimmed : trimmed + " (" + std::to_string(n) + ")";
        // One level only, and failing when the name exists: two creations at
        // once get two different names.
        state::stamp_project_self_write(parent / candidate);
        if (fs::create_directory(parent / candidate, ec) && !ec) {
            co_return display(fs::path(parent_path) / candidate);
        }
        if (ec && ec != std::errc::file_exists) {
            co_return std::unexpected(TavikError::from_io(ec, "create folder failed: " + error_text(ec)));
        }
    }
    co_return rejected("'" + trimmed + "' and its numbered variants are all taken");
}

runtime::Task<Result<std::string>> rename_project_entry(std::shared_ptr<state::ProjectSession> session,
                                                        std::string path_text, std::string new_name) {
    const log::Span span(log::Level::info, std::string(kLog), "rename_project_entry",
                         {{"path", path_text}, {"newName", new_name}});
    state::app::AppState& app = session->state();
    auto lifecycle = co_await app.project.lifecycle->lock();
    const std::string trimmed(utils::trim_unicode_space(new_name));
    if (auto invalid = invalid_folder_name(trimmed)) co_return rejected(*invalid);
    const fs::path path = without_trailing_separator(path_text);
    if (path_traverses_sidecar(path)) co_return rejected(std::string(kSidecar));
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(path, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, "path not found: " + error_text(ec)));
    const std::optional<std::string> root = co_await media_actions::active_project_root(app);
    auto canonical_root = canonical_root_of(root);
    if (!canonical_root) co_return std::unexpected(std::move(canonical_root.error()));
    auto parent = co_await canonical_entry_parent(*canonical_root, path);
    if (!parent) co_return std::unexpected(std::move(parent.error()));
    if (fs::is_directory(own)) {
        const fs::path canonical = fs::canonical(path, ec);
        if (ec) co_return std::unexpected(TavikError::from_io(ec, "path not found: " + error_text(ec)));
        if (utils::same_path_components(canonical.native(), canonical_root->native())) {
            co_return rejected("Cannot rename the project root");
        }
    }
    const fs::path target = *parent / trimmed;
    if (utils::same_path_components(target.native(), path.native())) co_return path_text;
    const auto taken = [&] { return rejected("'" + trimmed + "' already exists"); };
    (void)fs::symlink_status(target, ec);
    if (!ec) co_return taken();
    state::stamp_project_self_write(path);
    state::stamp_project_self_write(target);
    if (auto renamed = utils::rename_noreplace(path, target); !renamed) {
        if (renamed.error() == std::errc::file_exists || renamed.error() == std::errc::directory_not_empty) {
            co_return taken();
        }
        co_return std::unexpected(
            TavikError::from_io(renamed.error(), "rename failed: " + error_text(renamed.error())));
    }
    const fs::path root_path(*root);
    auto degraded = co_await rebind_project_entry_or_rollback(root_path, path, target);
    if (!degraded) co_return std::unexpected(std::move(degraded.error()));
    media_audit::record("rename", path, "to=" + target.string());
    {
        auto project = co_await app.project.project.write();
        media_actions::update_project_media_paths(*project, path, target);
        project->is_dirty = true;
    }
    co_await app.project.dirty->mark_media_index();
    co_await persist_media_index_after_move(app);
    if (*degraded) {
        log::warn(kLog,
                  "filesystem rename committed without a MediaBin index update; continuing so the UI rescans the "
                  "committed path",
                  {{"source", path.string()}, {"target", target.string()}});
    }
    co_return display(path.parent_path() / trimmed);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    const auto session = ipc::arg::session("state");
    if (auto r = ipc::bind_command(dispatcher, "create_project_folder", &create_project_folder, session,
                                   ipc::arg::json<std::string>("parentPath"), ipc::arg::json<std::string>("name"));
        !r) {
        return r;
    }
    return ipc::bind_command(dispatcher, "rename_project_entry", &rename_project_entry, session,
                             ipc::arg::json<std::string>("path"), ipc::arg::json<std::string>("newName"));
}

}  // namespace tavik::commands::project::folder_actions
