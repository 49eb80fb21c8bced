#pragma once
// Recovery copies of AI studio workspace documents that the page keeps
// outside the project: workspace-recovery/<project id>/<workspace id>.json
// in the application data folder, one per workspace, replaced atomically.
// The back end stores, lists and removes them; it never merges one into a
// workspace. Every failure is answered as a plain message.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::project_workspace_recovery {

template <class T = void>
using Checked = std::expected<T, std::string>;

// The compact record may be at most this long.
inline constexpr std::size_t kMaxSnapshotBytes = 67'108'864;

struct WriteWorkspaceRecoveryRequest {
    std::string expected_project_id;
    std::string workspace_id;
    std::string authority;
    std::uint64_t expected_revision = 0;
    nlohmann::json document;
};

struct WorkspaceRecoverySnapshot {
    std::string project_id;  // hyphenated lower case, from the window
    std::string workspace_id;
    std::string authority;
    std::uint64_t expected_revision = 0;
    std::string saved_at;  // RFC 3339, "+00:00"
    nlohmann::json document;
};

// "<data dir>/workspace-recovery", or "app data dir is unavailable: …".
Checked<std::filesystem::path> recovery_root();
// Path components: a Workspace ID of ASCII letters, digits, "-" and "_".
Checked<std::filesystem::path> project_dir(const std::filesystem::path& root, std::string_view project_id);
Checked<std::filesystem::path> snapshot_path(const std::filesystem::path& root, std::string_view project_id,
                                             std::string_view workspace_id);

// The UTC instant with "+00:00" and only as many of 3, 6 or 9 fraction
// digits as show its non-zero sub-second digits.
std::string saved_at_text(json::UtcDateTime moment);

// The record's compact text once its content is acceptable: a known
// authority, an object document, at most kMaxSnapshotBytes long.
Checked<std::string> checked_compact_record(const WorkspaceRecoverySnapshot& snapshot);

// Newest first by `savedAt` compared byte by byte; ties keep their order.
void sort_newest_first(std::vector<WorkspaceRecoverySnapshot>& snapshots);

runtime::Task<Checked<>> project_workspace_recovery_write(std::shared_ptr<state::ProjectSession> session,
                                                          WriteWorkspaceRecoveryRequest request);
// Written in the record's key order.
runtime::Task<Checked<std::vector<WorkspaceRecoverySnapshot>>> project_workspace_recovery_list(
    std::shared_ptr<state::ProjectSession> session, std::string expected_project_id);
runtime::Task<Checked<>> project_workspace_recovery_clear(std::shared_ptr<state::ProjectSession> session,
                                                          std::string expected_project_id, std::string workspace_id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_workspace_recovery

template <>
struct tavik::json::Codec<tavik::commands::project_workspace_recovery::WriteWorkspaceRecoveryRequest>
    : tavik::json::Record<tavik::commands::project_workspace_recovery::WriteWorkspaceRecoveryRequest,
                          "WriteWorkspaceRecoveryRequest"> {
    using R = tavik::commands::project_workspace_recovery::WriteWorkspaceRecoveryRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"workspaceId">(&R::workspace_id),
        field<"authority">(&R::authority),
        field<"expectedRevision">(&R::expected_revision),
        field<"document">(&R::document),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspace_recovery::WorkspaceRecoverySnapshot>
    : tavik::json::Record<tavik::commands::project_workspace_recovery::WorkspaceRecoverySnapshot,
                          "WorkspaceRecoverySnapshot"> {
    using S = tavik::commands::project_workspace_recovery::WorkspaceRecoverySnapshot;
    static constexpr auto fields = std::tuple{
        field<"projectId">(&S::project_id),
        field<"workspaceId">(&S::workspace_id),
        field<"authority">(&S::authority),
        field<"expectedRevision">(&S::expected_revision),
        field<"savedAt">(&S::saved_at),
        field<"document">(&S::document),
    };
};

// Compiled once, in project_workspace_recovery.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project_workspace_recovery::WriteWorkspaceRecoveryRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_workspace_recovery::WorkspaceRecoverySnapshot);
