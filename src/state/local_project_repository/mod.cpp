#include "state/local_project_repository/mod.hpp"

#include "state/local_project_repository/schema.hpp"
#include "base/error.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::state::local_project_repository {

sqlite::Result<> configure(const sqlite::Connection& c, const ConnectionSettings& settings) {
    if (auto r = c.exec("PRAGMA main.busy_timeout = " + std::to_string(settings.busy_timeout.count())); !r) return r;
    if (auto r = c.exec("PRAGMA main.foreign_keys = ON"); !r) return r;
    if (auto r = c.exec("PRAGMA main.journal_mode = WAL"); !r) return r;
    return c.exec("PRAGMA main.synchronous = NORMAL");
}

sqlite::Result<std::shared_ptr<SqliteProjectRepository>> initialize_sqlite(const std::filesystem::path& data_dir,
                                                                           const ConnectionSettings& settings) {
    // The data folder is private to the user (0700, checked when it exists).
    if (auto folder = utils::ensure_private_dir(data_dir); !folder) {
        return std::unexpected(repository_error::InvalidLocation{
            "cannot create app data directory " + data_dir.string() + ": " +
            (folder.error().as<tavik::error_kind::Io>() != nullptr ? folder.error().as<tavik::error_kind::Io>()->text
                                                            : folder.error().to_string())});
    }
    const auto database = data_dir / database_file_name;
    auto lock = acquire_repository_lock(database);
    if (!lock) return std::unexpected(lock.error());
    auto connection = sqlite::Connection::open(database);
    if (!connection) return std::unexpected(connection.error());
    if (auto r = configure(*connection, settings); !r) return std::unexpected(r.error());
    if (auto r = schema::backup_before_migration(*connection, database); !r) return std::unexpected(r.error());
    if (auto r = schema::migrate(*connection); !r) return std::unexpected(r.error());
    if (auto r = schema::validate_schema(*connection); !r) return std::unexpected(r.error());
    return std::make_shared<SqliteProjectRepository>(std::move(*connection), std::move(*lock));
}

}  // namespace tavik::state::local_project_repository
