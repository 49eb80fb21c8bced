#include "commands/project_workspace_recovery.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "ipc/bind.hpp"
#include "persistence/workspace/project_workspaces_document.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::project_workspace_recovery {

namespace {

constexpr std::string_view kRecoveryLogTarget = "tavik_app_lib::commands::project_workspace_recovery";

// A component that becomes part of a path: the Workspace ID rule, then only
// ASCII letters, digits, "-" and "_", so no "/", "..", space or non-ASCII
// byte ever reaches the file system.
Checked<> recovery_path_component(std::string_view text, std::string_view label) {
    return project_workspaces_document::validate_path_id(text, label);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

struct ListedRecoveryFolder {
    std::vector<WorkspaceRecoverySnapshot> snapshots;
};

Checked<ListedRecoveryFolder> read_recovery_folder(const std::filesystem::path& folder) {
    ListedRecoveryFolder listed;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return listed;
        return std::unexpected("Workspace recovery directory is unreadable: " + ec.message());
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path path = it->path();
        if (path.extension().string() != ".json") continue;
        auto text = read_whole_file(path);
        if (!text) {
            log::warn(kRecoveryLogTarget, "workspace recovery snapshot is unreadable", {{"path", path.string()}});
            continue;
        }
        auto record = json::from_text<WorkspaceRecoverySnapshot>(*text);
        if (!record) {
            log::warn(kRecoveryLogTarget,
                      "workspace recovery snapshot could not be parsed: " + record.error().to_string(),
                      {{"path", path.string()}});
            continue;
        }
        listed.snapshots.push_back(std::move(*record));
    }
    if (ec) return std::unexpected("Workspace recovery directory is unreadable: " + ec.message());
    return listed;
}

}  // namespace

Checked<std::filesystem::path> recovery_root() {
    auto data = utils::data_dir();
    if (!data) return std::unexpected("app data dir is unavailable: " + data.error().to_string());
    return *data / "workspace-recovery";
}

Checked<std::filesystem::path> project_dir(const std::filesystem::path& root, std::string_view project_id) {
    if (auto valid = recovery_path_component(project_id, "Project ID"); !valid) return std::unexpected(valid.error());
    return root / std::string(project_id);
}

Checked<std::filesystem::path> snapshot_path(const std::filesystem::path& root, std::string_view project_id,
                                             std::string_view workspace_id) {
    if (auto valid = recovery_path_component(workspace_id, "Workspace ID"); !valid) {
        return std::unexpected(valid.error());
    }
    auto folder = project_dir(root, project_id);
    if (!folder) return std::unexpected(folder.error());
    return *folder / (std::string(workspace_id) + ".json");
}

std::string saved_at_text(json::UtcDateTime moment) {
    std::string text;
    json::detail::append_rfc3339(text, moment);
    if (!text.empty() && text.back() == 'Z') {
        text.pop_back();
        text += "+00:00";
    }
    return text;
}

Checked<std::string> checked_compact_record(const WorkspaceRecoverySnapshot& snapshot) {
    if (snapshot.authority != "private-local" && snapshot.authority != "team-remote") {
        return std::unexpected("Workspace recovery authority is unsupported: " + snapshot.authority);
    }
    if (!snapshot.document.is_object()) return std::unexpected("Workspace recovery document must be an object");
    auto compact = json::to_text(snapshot);
    if (!compact) return std::unexpected("Serialization error: " + compact.error().to_string());
    if (compact->size() > kMaxSnapshotBytes) {
        return std::unexpected("Workspace recovery snapshot is too large: " + std::to_string(compact->size()) +
                               " bytes");
    }
    return std::move(*compact);
}

void sort_newest_first(std::vector<WorkspaceRecoverySnapshot>& snapshots) {
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const WorkspaceRecoverySnapshot& a, const WorkspaceRecoverySnapshot& b) {
                         return a.saved_at > b.saved_at;
                     });
}

runtime::Task<Checked<>> project_workspace_recovery_write(std::shared_ptr<state::ProjectSession> session,
                                                          WriteWorkspaceRecoveryRequest request) {
    auto project_id =
        co_await project_workspaces_repository::require_active_project(session, request.expected_project_id);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    WorkspaceRecoverySnapshot snapshot{project_id->to_string(),
                                       std::move(request.workspace_id),
                                       std::move(request.authority),
                                       request.expected_revision,
                                       saved_at_text(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now())),
                                       std::move(request.document)};
    auto root = recovery_root();
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto compact = checked_compact_record(snapshot);
    if (!compact) co_return std::unexpected(std::move(compact.error()));
    compact->clear();
    compact->shrink_to_fit();
    auto path = snapshot_path(*root, snapshot.project_id, snapshot.workspace_id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    // Recovery copies hold the user's work: only the user may list them.
    for (const auto& folder : {*root, path->parent_path()}) {
        if (auto made = utils::ensure_private_dir(folder); !made) {
            co_return std::unexpected("io mkdir " + folder.string() + ": " + made.error().to_string());
        }
    }
    auto pretty = json::to_pretty_text(snapshot);
    if (!pretty) co_return std::unexpected("Serialization error: " + pretty.error().to_string());
    std::filesystem::path destination = *path;
    std::string bytes = std::move(*pretty);
    auto written = co_await utils::write_bytes_atomic(std::move(destination), std::move(bytes));
    if (!written) co_return std::unexpected(written.error().to_string());
    co_return Checked<>{};
}

runtime::Task<Checked<std::vector<WorkspaceRecoverySnapshot>>> project_workspace_recovery_list(
    std::shared_ptr<state::ProjectSession> session, std::string expected_project_id) {
    auto project_id = co_await project_workspaces_repository::require_active_project(session, expected_project_id);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto root = recovery_root();
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto folder = project_dir(*root, project_id->to_string());
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const std::filesystem::path where = *folder;
    auto listed = co_await runtime::spawn_blocking([&where] { return read_recovery_folder(where); });
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    sort_newest_first(listed->snapshots);
    co_return std::move(listed->snapshots);
}

runtime::Task<Checked<>> project_workspace_recovery_clear(std::shared_ptr<state::ProjectSession> session,
                                                          std::string expected_project_id, std::string workspace_id) {
    auto project_id = co_await project_workspaces_repository::require_active_project(session, expected_project_id);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto root = recovery_root();
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto path = snapshot_path(*root, project_id->to_string(), workspace_id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    const std::filesystem::path target = *path;
    auto removed = co_await runtime::spawn_blocking([&target]() -> Checked<> {
        std::error_code ec;
        std::filesystem::remove(target, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            return std::unexpected("Workspace recovery snapshot could not be cleared: " + ec.message());
        }
        return {};
    });
    co_return removed;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    if (auto bound = ipc::bind_command(dispatcher, "project_workspace_recovery_write",
                                       &project_workspace_recovery_write, arg::session("state"),
                                       arg::json<WriteWorkspaceRecoveryRequest>("request"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "project_workspace_recovery_list", &project_workspace_recovery_list,
                                       arg::session("state"), arg::json<std::string>("expectedProjectId"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "project_workspace_recovery_clear", &project_workspace_recovery_clear,
                             arg::session("state"), arg::json<std::string>("expectedProjectId"),
                             arg::json<std::string>("workspaceId"));
}

}  // namespace tavik::commands::project_workspace_recovery

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspace_recovery::WriteWorkspaceRecoveryRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspace_recovery::WorkspaceRecoverySnapshot);
