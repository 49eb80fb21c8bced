#pragma once
// The local project repository: one SQLite connection to projects.sqlite3
// behind one mutex, held by every operation from its first statement to its
// end, and the shared repository lock held for the repository's life. The
// mutex is recursive so that a `write` body can call other operations,
// whose own transactions then become savepoints of the body's one.

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>

#include "state/local_project_repository/compaction.hpp"
#include "state/local_project_repository/contract.hpp"
#include "state/local_project_repository/sqlite.hpp"

namespace tavik::state::local_project_repository {

inline constexpr std::string_view database_file_name = "projects.sqlite3";

struct ConnectionSettings {
    std::chrono::milliseconds busy_timeout{5000};
};

// The pragmas every connection runs with.
sqlite::Result<> configure(const sqlite::Connection& connection, const ConnectionSettings& settings = {});

class SqliteProjectRepository final : public ProjectRepository {
public:
    SqliteProjectRepository(sqlite::Connection connection, RepositoryLockFile lock)
        : lock_(std::move(lock)), connection_(std::move(connection)) {}
    SqliteProjectRepository(const SqliteProjectRepository&) = delete;
    SqliteProjectRepository& operator=(const SqliteProjectRepository&) = delete;

    // Runs `body(connection)` holding the connection mutex. A body that ends
    // by an exception poisons the mutex: every later call fails with
    // `LockPoisoned` before any statement.
    template <class Body>
    auto with_connection(Body&& body) -> std::invoke_result_t<Body, const sqlite::Connection&> {
        std::lock_guard guard(mutex_);
        if (poisoned_) return std::unexpected(RepositoryError(repository_error::LockPoisoned{}));
        const int pending = std::uncaught_exceptions();
        struct Poison {
            bool& flag;
            int pending;
            ~Poison() {
                if (std::uncaught_exceptions() > pending) flag = true;
            }
        } poison{poisoned_, pending};
        return body(static_cast<const sqlite::Connection&>(connection_));
    }

    // `with_connection` inside one BEGIN IMMEDIATE transaction, rolled back
    // on the first error.
    template <class Body>
    auto write(Body&& body) -> std::invoke_result_t<Body, const sqlite::Connection&> {
        return with_connection([&](const sqlite::Connection& c) {
            return sqlite::in_transaction(c, "BEGIN IMMEDIATE", [&] { return body(c); });
        });
    }

    using ProjectId = types::project_model::ProjectId;
    using ProjectRecord = types::project_model::ProjectRecord;

    RepositoryResult<LocationRegistration> check_project_location(const ProjectId& project_id,
                                                                  const std::filesystem::path& path) override;
    RepositoryResult<LocationRegistration> register_project(const ProjectRecord& record,
                                                            const std::filesystem::path& path) override;
    RepositoryResult<std::optional<std::filesystem::path>> resolve_project_location(
        const ProjectId& project_id) override;
    RepositoryResult<std::optional<ProjectRecord>> get_project(const ProjectId& project_id) override;
    RepositoryResult<std::vector<ProjectRecord>> list_projects() override;
    RepositoryResult<std::vector<ProjectCatalogEntry>> list_project_entries() override;
    RepositoryResult<> classify_project_ownership(const ProjectId& project_id, const CatalogProjectOwnership& expected,
                                                  const CatalogProjectOwnership& requested) override;
    RepositoryResult<std::vector<ProjectPathBinding>> load_project_path_bindings(const ProjectId& project_id) override;
    RepositoryResult<> upsert_project_path_binding(const ProjectId& project_id,
                                                   const ProjectPathBinding& binding) override;
    RepositoryResult<> forget_project(const ProjectId& project_id) override;
    RepositoryResult<> set_project_display_name(const ProjectId& project_id, const std::string& name) override;
    RepositoryResult<LocationRegistration> relocate_project(const ProjectId& project_id,
                                                            const std::filesystem::path& expected_previous_path,
                                                            const std::filesystem::path& new_path) override;
    // A project whose folder is gone; refused while the folder exists.
    RepositoryResult<> forget_missing_project(const ProjectId& project_id);
    // The path text exactly as given (not normalised).
    RepositoryResult<bool> path_is_registered(const std::filesystem::path& path);

private:
    // Declared first, destroyed last: the connection closes before the
    // shared lock goes.
    RepositoryLockFile lock_;
    std::recursive_mutex mutex_;
    bool poisoned_ = false;
    sqlite::Connection connection_;

    // Documents: the committed-state memo of document commits, made on first
    // use under the connection mutex.
public:
    class CommittedStates& committed_states();

private:
    std::shared_ptr<class CommittedStates> committed_states_;

    // Legacy import and workspace adoption: the free functions of
    // legacy_import and workspace_adoption behind the interface.
public:
    RepositoryResult<std::vector<ProjectAssetSnapshot>> load_project_assets(const ProjectId& project_id) override;
    RepositoryResult<LegacyImportOutcome> import_legacy_project(const LegacyImportRequest& request) override;
    RepositoryResult<LegacyImportOutcome> adopt_workspace(const WorkspaceAdoption& adoption) override;
    RepositoryResult<std::optional<LegacyImportOutcome>> refresh_adopted_workspace(
        const WorkspaceRefresh& refresh) override;
};

// One opening attempt in `data_dir`: the folder (0700), the lock, the
// connection, its pragmas, the backup, the migration and the validation.
sqlite::Result<std::shared_ptr<SqliteProjectRepository>> initialize_sqlite(const std::filesystem::path& data_dir,
                                                                           const ConnectionSettings& settings = {});

}  // namespace tavik::state::local_project_repository
