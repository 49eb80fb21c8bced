#pragma once
// Finding projects to migrate under folders the user picked: project
// workspaces (folders holding .tavik/project.tavik) and legacy single-file
// projects (*.tavik, *.tavikproj), each judged ready, already migrated or
// invalid. Converts nothing; reads the disk and the catalogue only.
//
//   auto found = discover_paths({"/home/me/Films"});   // canonical paths
//   auto list = co_await discover_project_migrations_inner(found roots, repo);

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "persistence/convert/bulk_migration_records.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/mod.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project {

// The walk's bounds: paths taken from the work list, and paths found.
inline constexpr std::size_t kDiscoveryEntryLimit = 100000;
inline constexpr std::size_t kDiscoveryCandidateLimit = 10000;

struct DiscoveryLimits {
    std::size_t entries = kDiscoveryEntryLimit;
    std::size_t candidates = kDiscoveryCandidateLimit;
};

// The canonical paths of the workspaces and legacy files under `roots`, in
// the order found. Never follows a link to a folder, never enters a
// workspace, skips .git, node_modules, .tavik and target below a root; the
// first failure ends the walk. Blocking.
Result<std::vector<std::filesystem::path>> discover_paths(const std::vector<std::filesystem::path>& roots,
                                                          DiscoveryLimits limits = {});

// Whether `folder` is a project workspace: it holds .tavik/project.tavik as a
// regular file.
bool holds_workspace_entry(const std::filesystem::path& folder);

using CatalogIdMap = std::map<std::filesystem::path, types::project_model::ProjectId>;

// One verdict per found path; never fails (a problem is an "invalid" issue).
runtime::Task<ProjectMigrationCandidate> inspect_candidate(
    std::filesystem::path path, const CatalogIdMap& catalog_ids,
    state::local_project_repository::SqliteProjectRepository& repository);

// The size of the file, or of a workspace's entry file; 0 when unreadable.
std::uint64_t candidate_size(const std::filesystem::path& path, bool single_file);

// Walks, lists the catalogue and inspects every path; sorted by sourcePath
// bytes.
runtime::Task<Result<std::vector<ProjectMigrationCandidate>>> discover_project_migrations_inner(
    std::vector<std::string> roots, std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository);

// The IPC command (argument `roots`).
runtime::Task<Result<std::vector<ProjectMigrationCandidate>>> discover_project_migrations(platform::AppHandle* app,
                                                                                         std::vector<std::string> roots);

}  // namespace tavik::commands::project
