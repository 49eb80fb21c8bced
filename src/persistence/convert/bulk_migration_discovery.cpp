#include "persistence/convert/bulk_migration_discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <set>
#include <system_error>

#include "persistence/convert/convert_legacy_reader.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/open/new_open_load.hpp"
#include "persistence/project_id.hpp"
#include "persistence/project_support.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/legacy_import.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
using types::project_model::ProjectId;

namespace {

bool skipped_folder_name(const fs::path& name) {
    const std::string& bytes = name.native();
    return bytes == ".git" || bytes == "node_modules" || bytes == ".tavik" || bytes == "target";
}

struct Walk {
    DiscoveryLimits limits;
    std::set<fs::path> found_set;
    std::vector<fs::path> found;

    Result<void> insert_candidate(const fs::path& path) {
        if (found.size() >= limits.candidates) {
            return std::unexpected(
                TavikError::io("project discovery exceeds " + std::to_string(limits.candidates) + " candidates"));
        }
        std::error_code ec;
        fs::path canonical = fs::canonical(path, ec);
        if (ec) return std::unexpected(TavikError::io("resolve " + display(path) + ": " + os_error_text(ec.value())));
        if (found_set.insert(canonical).second) found.push_back(std::move(canonical));
        return {};
    }

    // One folder's entries: folders queued, legacy files recorded.
    Result<void> scan(const fs::path& folder, std::vector<fs::path>& work) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return std::unexpected(TavikError::io("scan " + display(folder) + ": " + os_error_text(ec.value())));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& entry = it->path();
            const fs::file_status status = it->symlink_status(ec);
            if (ec) {
                return std::unexpected(TavikError::io("inspect " + display(entry) + ": " + os_error_text(ec.value())));
            }
            if (status.type() == fs::file_type::directory) {
                if (!skipped_folder_name(entry.filename())) work.push_back(entry);
            } else if (status.type() == fs::file_type::regular && standalone_legacy_kind(entry)) {
                if (auto inserted = insert_candidate(entry); !inserted) return inserted;
            }
        }
        if (ec) {
            return std::unexpected(
                TavikError::io("scan entry under " + display(folder) + ": " + os_error_text(ec.value())));
        }
        return {};
    }

    Result<void> visit(const fs::path& path, std::vector<fs::path>& work) {
        struct ::stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            return std::unexpected(
                TavikError::io("inspect migration root " + display(path) + ": " + os_error_text(errno)));
        }
        if (S_ISDIR(info.st_mode)) {
            if (holds_workspace_entry(path)) return insert_candidate(path);
            return scan(path, work);
        }
        if (!S_ISREG(info.st_mode)) return {};  // links, devices, sockets
        const fs::path parent = path.parent_path();
        if (path.filename() == "project.tavik" && parent.filename() == ".tavik" && parent.has_parent_path() &&
            parent.parent_path() != parent) {
            const fs::path workspace = parent.parent_path();
            std::error_code ec;
            if (!fs::exists(workspace, ec)) return {};
            return insert_candidate(workspace);
        }
        if (standalone_legacy_kind(path)) return insert_candidate(path);
        return {};
    }
};

ProjectMigrationCandidate invalid(const fs::path& path, ProjectMigrationKind kind, std::uint64_t size,
                                  std::string name, std::string issue) {
    return {display(path), std::move(name), kind, ProjectMigrationCandidateStatus::Invalid, std::nullopt, size,
            std::move(issue)};
}

runtime::Task<ProjectMigrationCandidate> inspect_legacy(fs::path path, ProjectMigrationKind kind, std::uint64_t size,
                                                        state::local_project_repository::SqliteProjectRepository& repo) {
    if (auto valid = validate_legacy_file(path); !valid) {
        co_return invalid(path, kind, size, display_name_from_path(path), valid.error().to_string());
    }
    if (auto first = co_await legacy_source_identity(path); !first) {
        co_return invalid(path, kind, size, display_name_from_path(path), first.error().to_string());
    }
    auto project = co_await load_legacy_project(path);
    if (!project) co_return invalid(path, kind, size, display_name_from_path(path), project.error().to_string());
    const std::string name = project->project_info.name;
    auto identity = co_await legacy_source_identity(path);
    if (!identity) co_return invalid(path, kind, size, name, identity.error().to_string());
    auto recorded = state::local_project_repository::resolve_legacy_import(repo, identity->import_key);
    if (!recorded) co_return invalid(path, kind, size, name, recorded.error().to_string());
    if (*recorded) {
        co_return ProjectMigrationCandidate{display(path), name, kind, ProjectMigrationCandidateStatus::AlreadyMigrated,
                                            (*recorded)->to_string(), size, std::nullopt};
    }
    co_return ProjectMigrationCandidate{display(path), name, kind, ProjectMigrationCandidateStatus::Ready,
                                        std::nullopt, size, std::nullopt};
}

runtime::Task<ProjectMigrationCandidate> inspect_workspace(fs::path path, std::uint64_t size,
                                                           const CatalogIdMap& catalog_ids,
                                                           state::local_project_repository::SqliteProjectRepository& repo) {
    constexpr auto kind = ProjectMigrationKind::Workspace;
    auto loaded = co_await load_by_kind(path);
    if (!loaded) co_return invalid(path, kind, size, display_name_from_path(path), loaded.error().to_string());
    const std::string name = loaded->project.project_info.name;
    auto answer = [&](ProjectMigrationCandidateStatus status, std::optional<std::string> id) {
        return ProjectMigrationCandidate{display(path), name, kind, status, std::move(id), size, std::nullopt};
    };
    std::optional<ProjectId> own;
    if (auto stored = co_await read_project_id(path)) {
        if (auto parsed = ProjectId::parse(*stored)) own = *parsed;
    }
    if (auto it = catalog_ids.find(path); it != catalog_ids.end()) {
        if (own && *own != it->second) {
            co_return invalid(path, kind, size, name, "workspace path and catalog identities disagree");
        }
        co_return answer(ProjectMigrationCandidateStatus::AlreadyMigrated, it->second.to_string());
    }
    if (!own) co_return answer(ProjectMigrationCandidateStatus::Ready, std::nullopt);
    auto location = repo.resolve_project_location(*own);
    if (!location) co_return invalid(path, kind, size, name, location.error().to_string());
    if (!*location) co_return answer(ProjectMigrationCandidateStatus::Ready, own->to_string());
    std::error_code ec;
    const fs::path canonical = fs::canonical(**location, ec);
    if (!ec && canonical == path) co_return answer(ProjectMigrationCandidateStatus::Ready, own->to_string());
    co_return invalid(path, kind, size, name, "project identity is already registered at " + display(**location));
}

}  // namespace

bool holds_workspace_entry(const fs::path& folder) {
    struct ::stat info {};
    const fs::path entry = folder / ".tavik" / "project.tavik";
    return ::stat(entry.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<std::vector<fs::path>> discover_paths(const std::vector<fs::path>& roots, DiscoveryLimits limits) {
    Walk walk{limits, {}, {}};
    std::vector<fs::path> work(roots.begin(), roots.end());
    std::size_t taken = 0;
    while (!work.empty()) {
        if (++taken > limits.entries) {
            return std::unexpected(
                TavikError::io("project discovery exceeded " + std::to_string(limits.entries) + " filesystem entries"));
        }
        const fs::path path = std::move(work.back());
        work.pop_back();
        if (auto visited = walk.visit(path, work); !visited) return std::unexpected(std::move(visited.error()));
    }
    return std::move(walk.found);
}

std::uint64_t candidate_size(const fs::path& path, bool single_file) {
    struct ::stat info {};
    const fs::path measured = single_file ? path : path / ".tavik" / "project.tavik";
    if (::stat(measured.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

runtime::Task<ProjectMigrationCandidate> inspect_candidate(fs::path path, const CatalogIdMap& catalog_ids,
                                                           state::local_project_repository::SqliteProjectRepository& repo) {
    std::optional<ProjectMigrationKind> kind;
    if (holds_workspace_entry(path)) {
        kind = ProjectMigrationKind::Workspace;
    } else {
        kind = standalone_legacy_kind(path).value_or(ProjectMigrationKind::Workspace);
    }
    const std::uint64_t size = candidate_size(path, *kind != ProjectMigrationKind::Workspace);
    if (*kind == ProjectMigrationKind::Workspace) co_return co_await inspect_workspace(path, size, catalog_ids, repo);
    co_return co_await inspect_legacy(path, *kind, size, repo);
}

runtime::Task<Result<std::vector<ProjectMigrationCandidate>>> discover_project_migrations_inner(
    std::vector<std::string> roots, std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository) {
    std::vector<fs::path> root_paths(roots.begin(), roots.end());
    auto walk = [root_paths = std::move(root_paths)]() -> Result<std::vector<fs::path>> {
        try {
            return discover_paths(root_paths);
        } catch (const std::exception& e) {
            return std::unexpected(TavikError::io(std::string("project discovery task failed: ") + e.what()));
        }
    };
    auto found = co_await runtime::spawn_blocking(std::move(walk));
    if (!found) co_return std::unexpected(std::move(found.error()));

    auto entries = repository->list_project_entries();
    if (!entries) co_return std::unexpected(repository_error(entries.error()));
    CatalogIdMap catalog_ids;
    for (const auto& entry : *entries) {
        std::error_code ec;
        fs::path key = fs::canonical(entry.path, ec);
        if (ec) key = entry.path;
        catalog_ids.insert_or_assign(std::move(key), entry.record.id);
    }

    std::vector<ProjectMigrationCandidate> candidates;
    candidates.reserve(found->size());
    for (const auto& path : *found) {
        candidates.push_back(co_await inspect_candidate(path, catalog_ids, *repository));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.source_path < b.source_path; });
    co_return candidates;
}

runtime::Task<Result<std::vector<ProjectMigrationCandidate>>> discover_project_migrations(
    platform::AppHandle* app, std::vector<std::string> roots) {
    std::string listed;
    for (const auto& root : roots) listed += (listed.empty() ? "" : ", ") + root;
    log::info(kBulkMigrationLogTarget, "discover_project_migrations", {{"roots", listed}});
    auto repository = state::LocalProjectCatalog::for_app(*app).repository();
    if (!repository) co_return std::unexpected(TavikError(error_kind::ProjectRepository{repository.error()}));
    co_return co_await discover_project_migrations_inner(std::move(roots), std::move(*repository));
}

}  // namespace tavik::commands::project
