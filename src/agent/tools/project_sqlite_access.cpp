// Opening a project database for the agent, its revision, the watchdog and
// the two reads (inspect, query).

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "agent/tools/project_sqlite.hpp"
#include "utils/hash.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::project_sqlite {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRepositoryFileName = "projects.sqlite3";
constexpr std::string_view kRepositoryShape =
    "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE name='schema_migrations') AND EXISTS(SELECT 1 FROM "
    "sqlite_schema WHERE name='projects')";
constexpr std::string_view kTableDefinition =
    "SELECT sql FROM sqlite_schema WHERE type='table' AND name=?1 AND name NOT LIKE 'sqlite_%'";
constexpr std::size_t kMaxTables = 100;

std::mutex& hook_lock() {
    static std::mutex lock;
    return lock;
}
std::function<void()>& between_revisions_hook() {
    static std::function<void()> hook;
    return hook;
}

std::string system_message(int error) { return std::strerror(error); }

// The metadata of `path` itself, a symbolic link not followed.
std::expected<struct stat, int> link_status(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(errno);
    return info;
}

// A companion file of the database: the same name with `suffix` appended.
fs::path companion(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

// Appends the marker and the bytes of one file to the digest; a file
// without bytes counts as absent.
std::expected<void, std::string> digest_file(utils::Sha256& digest, const fs::path& path) {
    auto info = link_status(path);
    if (!info) {
        if (info.error() == ENOENT) {
            digest.update(std::string_view("\x00", 1));
            return {};
        }
        return std::unexpected(system_message(info.error()));
    }
    if (static_cast<std::uint64_t>(info->st_size) > kMaxFileBytes) {
        return std::unexpected(std::string("database or WAL exceeds 64 MiB"));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(system_message(errno != 0 ? errno : EIO));
    std::uint64_t total = 0;
    char chunk[65536];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (total == 0) digest.update(std::string_view("\x01", 1));
        total += got;
        if (total > kMaxFileBytes) return std::unexpected(std::string("database grew beyond size limit"));
        digest.update(std::string_view(chunk, got));
    }
    if (in.bad()) return std::unexpected(system_message(errno != 0 ? errno : EIO));
    if (total == 0) digest.update(std::string_view("\x00", 1));
    return {};
}

std::string last_error(sqlite3* db) { return sqlite3_errmsg(db); }

std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The checks that need no connection: the file and its companions are plain,
// single-linked files, and the file is not the repository by name.
std::expected<void, std::string> check_files(const fs::path& path) {
    if (!path.has_filename()) return std::unexpected(std::string("invalid database name"));
    auto info = link_status(path);
    if (!info) return std::unexpected(system_message(info.error()));
    if (!S_ISREG(info->st_mode) || static_cast<std::uint64_t>(info->st_size) > kMaxFileBytes) {
        return std::unexpected(std::string("SQLite file must be regular and at most 64 MiB"));
    }
    if (info->st_nlink > 1) return std::unexpected(std::string("hardlinked SQLite files require an independent project copy"));
    for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
        auto side = link_status(companion(path, suffix));
        if (!side) continue;
        if (!S_ISREG(side->st_mode)) return std::unexpected(std::string("SQLite sidecars must be regular files"));
        if (side->st_nlink > 1) return std::unexpected(std::string("hardlinked SQLite sidecars are forbidden"));
    }
    if (path.filename() == kRepositoryFileName) {
        return std::unexpected(std::string("Tavik internal DB requires inspect_project_catalog and domain tools"));
    }
    return {};
}

std::expected<void, std::string> bind_all(sqlite3_stmt* statement, const std::vector<SqlValue>& parameters) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        auto bound = bind_value(statement, static_cast<int>(i + 1), parameters[i]);
        if (!bound) return std::unexpected(sql_error(bound.error()));
    }
    return {};
}

// Ends a query's read transaction; the connection closes right after, so a
// failure changes nothing.
void end_read(sqlite3* db) {
    if (sqlite3_get_autocommit(db) == 0) (void)execute(db, "ROLLBACK");
}

}  // namespace

void StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Connection::~Connection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::unexpected(last_error(db));
    }
    return Statement(raw);
}

std::expected<void, std::string> execute(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(last_error(db));
    return {};
}

std::expected<std::int64_t, std::string> single_integer(sqlite3* db, std::string_view sql) {
    auto statement = prepare(db, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (sqlite3_step(statement->get()) != SQLITE_ROW) return std::unexpected(last_error(db));
    return static_cast<std::int64_t>(sqlite3_column_int64(statement->get(), 0));
}

Deadline::Deadline(sqlite3* db, std::chrono::steady_clock::duration limit) : channel_(std::make_shared<Channel>()) {
    watchdog_ = std::thread([channel = channel_, db, limit] {
        std::unique_lock guard(channel->lock);
        if (channel->wake.wait_for(guard, limit, [&] { return channel->stopped; })) return;
        while (!channel->stopped) {
            sqlite3_interrupt(db);
            channel->wake.wait_for(guard, std::chrono::milliseconds(10), [&] { return channel->stopped; });
        }
    });
}

void Deadline::stop() {
    {
        std::lock_guard guard(channel_->lock);
        channel_->stopped = true;
    }
    channel_->wake.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
}

Deadline::~Deadline() { stop(); }

std::expected<Connection, std::string> open(const fs::path& path, bool writable) {
    if (auto checked = check_files(path); !checked) return std::unexpected(std::move(checked.error()));
    sqlite3* raw = nullptr;
    // NOFOLLOW: the file checked above cannot be swapped for a link to
    // somewhere else before SQLite opens it.
    const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW;
    const int status = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Connection connection(raw);
    if (status != SQLITE_OK) {
        return std::unexpected(raw != nullptr ? last_error(raw) : std::string(sqlite3_errstr(status)));
    }
    sqlite3_busy_timeout(raw, 500);
    // Defensive: the shadow tables of full-text and other virtual tables
    // stay read-only, so a row change cannot leave an index out of step with
    // its content.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (auto pragmas = execute(raw, "PRAGMA trusted_schema=OFF; PRAGMA foreign_keys=ON;"); !pragmas) {
        return std::unexpected(std::move(pragmas.error()));
    }
    auto repository = single_integer(raw, kRepositoryShape);
    if (!repository) return std::unexpected(std::move(repository.error()));
    if (*repository != 0) {
        return std::unexpected(
            std::string("internal repository SQL access is forbidden; use inspect_project_catalog and domain tools"));
    }
    return connection;
}

std::unique_ptr<Deadline> deadline(const Connection& connection) {
    return std::make_unique<Deadline>(connection.get());
}

std::expected<std::string, std::string> revision(const fs::path& path) {
    if (!path.has_filename()) return std::unexpected(std::string("invalid database name"));
    utils::Sha256 digest;
    if (auto done = digest_file(digest, path); !done) return std::unexpected(std::move(done.error()));
    if (auto done = digest_file(digest, companion(path, "-wal")); !done) return std::unexpected(std::move(done.error()));
    return utils::hex(digest.finish());
}

std::expected<std::vector<std::string>, std::string> columns(sqlite3* db, std::string_view table) {
    auto definition = prepare(db, kTableDefinition);
    if (!definition) return std::unexpected(std::move(definition.error()));
    if (auto bound = bind_value(definition->get(), 1, SqlValue{std::string(table)}); !bound) {
        return std::unexpected(sql_error(bound.error()));
    }
    const int step = sqlite3_step(definition->get());
    if (step == SQLITE_DONE) return std::unexpected(std::string("Query returned no rows"));
    if (step != SQLITE_ROW) return std::unexpected(last_error(db));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(definition->get(), 0));
    if (upper_ascii(sql != nullptr ? sql : "").find("VIRTUAL TABLE") != std::string::npos) {
        return std::unexpected(std::string("virtual tables require their own domain tools"));
    }
    auto names_query = prepare(db, kColumnNamesQuery);
    if (!names_query) return std::unexpected(std::move(names_query.error()));
    if (auto bound = bind_value(names_query->get(), 1, SqlValue{std::string(table)}); !bound) {
        return std::unexpected(sql_error(bound.error()));
    }
    auto names = read_names(names_query->get());
    if (!names) return std::unexpected(sql_error(names.error()));
    if (names->empty() || names->size() > kMaxFields) {
        return std::unexpected(std::string("table must contain 1..64 columns"));
    }
    return std::move(*names);
}

std::expected<std::string, std::string> filter_clause(const std::map<std::string, nlohmann::json>& where) {
    auto parts = predicate(where);
    if (!parts) return std::unexpected(std::move(parts.error()));
    if (parts->empty()) return std::string();
    return " WHERE " + utils::join(*parts, " AND ");
}

std::expected<nlohmann::json, std::string> inspect(const fs::path& path) {
    auto connection = open(path, false);
    if (!connection) return std::unexpected(std::move(connection.error()));
    sqlite3* db = connection->get();
    auto watchdog = deadline(*connection);
    auto tables_query = prepare(db, kTableNamesQuery);
    if (!tables_query) return std::unexpected(std::move(tables_query.error()));
    auto names = read_names(tables_query->get());
    if (!names) return std::unexpected(sql_error(names.error()));
    if (names->size() > kMaxTables) return std::unexpected(std::string("schema exceeds 100 table limit"));
    nlohmann::json tables = nlohmann::json::array();
    std::size_t bytes = 0;
    for (const std::string& table : *names) {
        auto column_names = columns(db, table);
        if (!column_names) return std::unexpected(std::move(column_names.error()));
        auto info_query = prepare(db, kTableInfoQuery);
        if (!info_query) return std::unexpected(std::move(info_query.error()));
        if (auto bound = bind_value(info_query->get(), 1, SqlValue{table}); !bound) {
            return std::unexpected(sql_error(bound.error()));
        }
        auto info = read_table_info(info_query->get());
        if (!info) return std::unexpected(sql_error(info.error()));
        nlohmann::json entry{{"column_names", std::move(*column_names)}, {"columns", std::move(*info)}, {"table", table}};
        bytes += entry.dump().size();
        tables.push_back(std::move(entry));
        if (bytes > kMaxResultBytes) return std::unexpected(std::string("schema exceeds result limit"));
    }
    auto current = revision(path);
    if (!current) return std::unexpected(std::move(current.error()));
    return nlohmann::json{{"revision", std::move(*current)}, {"tables", std::move(tables)}};
}

void set_between_query_revisions(std::function<void()> hook) {
    std::lock_guard guard(hook_lock());
    between_revisions_hook() = std::move(hook);
}

std::expected<nlohmann::json, std::string> query(const fs::path& path, std::string_view table,
                                                 const std::vector<std::string>& requested,
                                                 const std::map<std::string, nlohmann::json>& where,
                                                 std::uint64_t offset, std::optional<std::uint64_t> limit_given) {
    const std::uint64_t limit = limit_given.value_or(kDefaultLimit);
    if (offset > kMaxOffset || limit < 1 || limit > kMaxLimit) {
        return std::unexpected(std::string("limit must be 1..100, offset at most 100000"));
    }
    auto connection = open(path, false);
    if (!connection) return std::unexpected(std::move(connection.error()));
    sqlite3* db = connection->get();
    auto watchdog = deadline(*connection);
    auto before = revision(path);
    if (!before) return std::unexpected(std::move(before.error()));
    if (auto begun = execute(db, "BEGIN DEFERRED"); !begun) return std::unexpected(std::move(begun.error()));

    auto read = [&]() -> std::expected<nlohmann::json, std::string> {
        auto table_columns = columns(db, table);
        if (!table_columns) return std::unexpected(std::move(table_columns.error()));
        const std::vector<std::string>& chosen = requested.empty() ? *table_columns : requested;
        if (chosen.size() > kMaxFields ||
            !std::ranges::all_of(chosen, [&](const std::string& c) { return std::ranges::find(*table_columns, c) != table_columns->end(); })) {
            return std::unexpected(std::string("unknown or excessive columns"));
        }
        if (where.size() > kMaxFields) return std::unexpected(std::string("too many fields"));
        auto parameters = values(where, *table_columns);
        if (!parameters) return std::unexpected(std::move(parameters.error()));
        parameters->emplace_back(static_cast<std::int64_t>(limit + 1));
        parameters->emplace_back(static_cast<std::int64_t>(offset));
        std::vector<std::string> quoted;
        for (const std::string& column : chosen) {
            auto q = quote(column);
            if (!q) return std::unexpected(std::move(q.error()));
            quoted.push_back(std::move(*q));
        }
        auto quoted_table = quote(table);
        if (!quoted_table) return std::unexpected(std::move(quoted_table.error()));
        auto filter = filter_clause(where);
        if (!filter) return std::unexpected(std::move(filter.error()));
        const std::string sql =
            "SELECT " + utils::join(quoted, ",") + " FROM " + *quoted_table + *filter + " LIMIT ? OFFSET ?";
        auto select = prepare(db, sql);
        if (!select) return std::unexpected(std::move(select.error()));
        if (auto bound = bind_all(select->get(), *parameters); !bound) return std::unexpected(std::move(bound.error()));

        nlohmann::json rows = nlohmann::json::array();
        std::size_t bytes = 0;
        bool truncated = false;
        for (;;) {
            const int step = sqlite3_step(select->get());
            if (step == SQLITE_DONE) break;
            if (step != SQLITE_ROW) return std::unexpected(last_error(db));
            if (rows.size() == limit) {
                truncated = true;
                break;
            }
            auto row = read_row(select->get(), static_cast<int>(chosen.size()));
            if (!row) return std::unexpected(sql_error(row.error()));
            const std::size_t size = row->dump().size();
            if (bytes + size > kMaxResultBytes) {
                truncated = true;
                break;
            }
            bytes += size;
            rows.push_back(std::move(*row));
        }
        const nlohmann::json next =
            truncated ? nlohmann::json(offset + rows.size()) : nlohmann::json(nullptr);
        return nlohmann::json{{"columns", chosen}, {"next_offset", next}, {"rows", std::move(rows)}, {"truncated", truncated}};
    };
    auto result = read();
    if (!result) {
        watchdog->stop();
        end_read(db);
        return result;
    }
    {
        std::lock_guard guard(hook_lock());
        if (between_revisions_hook()) between_revisions_hook()();
    }
    auto after = revision(path);
    watchdog->stop();
    end_read(db);
    if (!after) return std::unexpected(std::move(after.error()));
    if (*after != *before) return std::unexpected(std::string("database changed during query; retry the read"));
    (*result)["revision"] = std::move(*before);
    return result;
}

}  // namespace tavik::commands::agent_tools::project_sqlite
