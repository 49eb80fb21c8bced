#pragma once
// The shape of projects.sqlite3: the statements that create schema version
// 20, the migration of every older shape into it, and the validation that
// refuses a database the repository cannot trust.

#include <filesystem>
#include <string>
#include <string_view>

#include "state/local_project_repository/sqlite.hpp"

namespace tavik::state::local_project_repository::schema {

inline constexpr std::int64_t current_version = 20;

// The stored version: the largest recorded, 0 when none.
sqlite::Result<std::int64_t> stored_version(const sqlite::Connection& connection);

sqlite::Result<bool> table_exists(const sqlite::Connection& connection, std::string_view table);
// Compares column names exactly; a missing table has no columns.
sqlite::Result<bool> has_column(const sqlite::Connection& connection, std::string_view table,
                                std::string_view column);

// Copies a database of versions 1 to 17 to "<name>.pre-v<N>.bak" beside it,
// never over an existing copy.
sqlite::Result<> backup_before_migration(const sqlite::Connection& connection,
                                         const std::filesystem::path& database_path);
// One deferred transaction: every version reaches 20, a newer one is left
// alone; any failure leaves the database as it was.
sqlite::Result<> migrate(const sqlite::Connection& connection);
sqlite::Result<> validate_schema(const sqlite::Connection& connection);

// True when `locator` lies inside `root` by whole path components; the
// remainder below the root, "/"-separated, goes to `remainder`.
bool relative_inside(const std::filesystem::path& root, const std::filesystem::path& locator,
                     std::string& remainder);

}  // namespace tavik::state::local_project_repository::schema
