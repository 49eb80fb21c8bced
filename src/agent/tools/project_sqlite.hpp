#pragma once
// The pieces the agent's SQLite tools are built from: the change record the
// model sends, the conversion of its JSON values into SQLite values, the
// quoting of the names it writes, the WHERE clause of a change and the
// readers of schema and result rows.
//
// Everything the model sends is untrusted: a table or column name reaches
// the SQL text only quoted as an identifier (and a column must be one the
// table has), a value only as a bound parameter, never spliced into the
// statement. Numbers must survive the JSON the model reads them back
// through, so an integer beyond 2^53 is refused rather than rounded, and a
// real of that magnitude too. A cell of a result carries at most 2048 bytes
// of text, with the full length beside it.
//
// All of it works on one prepared statement at a time and keeps no state.
//
// The engine on top (open, deadline, revision, inspect, query, mutate)
// reaches only database files the project files tool resolved inside the
// project. Every call opens its own connection, runs under a two-second
// watchdog and closes it again; nothing is kept between calls. The
// application's own project repository is refused, by name and by shape, so
// the agent cannot go around the catalogue's rules. Calls are synchronous:
// the tool runs them on a blocking worker thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace tavik::commands::agent_tools::project_sqlite {

inline constexpr std::size_t kMaxTextBytes = 2048;
inline constexpr std::size_t kMaxIdentifierBytes = 128;

inline constexpr std::string_view kColumnNamesQuery = "SELECT name FROM pragma_table_info(?1) LIMIT 65";
inline constexpr std::string_view kTableNamesQuery =
    "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name LIMIT 101";
inline constexpr std::string_view kTableInfoQuery =
    "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1) LIMIT 64";

// One change of `mutate_project_sqlite`; unknown keys are refused.
struct Mutation {
    std::string table;
    std::string operation;
    std::map<std::string, nlohmann::json> values;
    std::map<std::string, nlohmann::json> where;
    std::uint64_t expected_rows = 0;
};

// A value as SQLite takes it: NULL, INTEGER, REAL or TEXT.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// A failure of the SQLite interface, as the agent is shown it.
struct SqlError {
    std::string text;
};
std::string sql_error(const SqlError& error);

// The JSON cell of a result: null, an integer, a number,
// {"bytes", "text" (first 2048 bytes, invalid UTF-8 replaced), "truncated"}
// or {"binary_bytes"}.
nlohmann::json cell(sqlite3_value* value);

// `name` in double quotes, inner quotes doubled; "invalid identifier" for an
// empty name, one over 128 bytes or one holding a NUL.
std::expected<std::string, std::string> quote(std::string_view name);

// A scalar of the model's JSON as a SQLite value, or the refusal.
std::expected<SqlValue, std::string> scalar(const nlohmann::json& value);

// The values of `object` in key order; every key must be one of `columns`
// exactly.
std::expected<std::vector<SqlValue>, std::string> values(const std::map<std::string, nlohmann::json>& object,
                                                         const std::vector<std::string>& columns);

// One "<quoted key> IS ?" per key of `where`, in key order, the order the
// converted values bind in (IS matches NULL with NULL).
std::expected<std::vector<std::string>, std::string> predicate(const std::map<std::string, nlohmann::json>& where);

// Binds `value` to parameter `index` (from 1).
std::expected<void, SqlError> bind_value(sqlite3_stmt* statement, int index, const SqlValue& value);

// Column 0 of every row as text (the column-name and table-name queries).
std::expected<std::vector<std::string>, SqlError> read_names(sqlite3_stmt* statement);

// {"name", "not_null", "primary_key", "type"} of every row of the
// table-info query.
std::expected<std::vector<nlohmann::json>, SqlError> read_table_info(sqlite3_stmt* statement);

// The statement's current row as `columns` cells.
std::expected<nlohmann::json, SqlError> read_row(sqlite3_stmt* statement, int columns);

inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{64} * 1024 * 1024;
inline constexpr std::size_t kMaxResultBytes = 49152;
inline constexpr std::size_t kMaxFields = 64;
inline constexpr std::size_t kMaxMutations = 20;
inline constexpr std::uint64_t kMaxExpectedRows = 100;
inline constexpr std::uint64_t kDefaultLimit = 50;
inline constexpr std::uint64_t kMaxLimit = 100;
inline constexpr std::uint64_t kMaxOffset = 100000;
inline constexpr auto kWatchdog = std::chrono::seconds(2);
inline constexpr std::string_view kRecovery = "committed transaction; no editor Undo";
inline constexpr std::string_view kShapeText =
    "insert needs values; update/delete require an exact nonempty where filter";

// An open connection; closing it rolls back a transaction left open.
class Connection {
public:
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    ~Connection();
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_;
};

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const;
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A prepared statement, or SQLite's text.
std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql);
// Runs statements without results (pragmas, BEGIN, COMMIT), or SQLite's text.
std::expected<void, std::string> execute(sqlite3* db, const char* sql);
// The single integer of a one-row query (the EXISTS checks).
std::expected<std::int64_t, std::string> single_integer(sqlite3* db, std::string_view sql);

// The watchdog of one call: from its start, two seconds of SQLite work, then
// every statement on the connection is interrupted until it is stopped. It
// keeps interrupting because an interrupt that lands between two statements
// would otherwise be lost. Stop it (or let it go) before the connection
// closes.
class Deadline {
public:
    explicit Deadline(sqlite3* db, std::chrono::steady_clock::duration limit = kWatchdog);
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline();
    void stop();

private:
    struct Channel {
        std::mutex lock;
        std::condition_variable wake;
        bool stopped = false;
    };
    std::shared_ptr<Channel> channel_;
    std::thread watchdog_;
};

// The database file after the opening checks, in read-only or read-write
// mode (never created); the checks and their refusals are the ones the agent
// is told.
std::expected<Connection, std::string> open(const std::filesystem::path& path, bool writable);

// Starts the watchdog of `connection`.
std::unique_ptr<Deadline> deadline(const Connection& connection);

// SHA-256 (hex) over the database file and its write-ahead log, each as 0x00
// when absent or 0x01 and its bytes. A log without content counts as absent:
// any connection opening a WAL database creates it empty, which changes no
// row, and the revision must not move for it.
std::expected<std::string, std::string> revision(const std::filesystem::path& path);

// The column names of an ordinary table (1 to 64).
std::expected<std::vector<std::string>, std::string> columns(sqlite3* db, std::string_view table);

// " WHERE <p1> AND <p2>…" of `predicate`, or "" for no filter.
std::expected<std::string, std::string> filter_clause(const std::map<std::string, nlohmann::json>& where);

// {"revision", "tables": [{"column_names", "columns", "table"}…]}.
std::expected<nlohmann::json, std::string> inspect(const std::filesystem::path& path);

// {"columns", "next_offset", "revision", "rows", "truncated"}. No `columns`
// means all of the table's, in table order; no `limit` means 50.
std::expected<nlohmann::json, std::string> query(const std::filesystem::path& path, std::string_view table,
                                                 const std::vector<std::string>& columns,
                                                 const std::map<std::string, nlohmann::json>& where,
                                                 std::uint64_t offset, std::optional<std::uint64_t> limit);

// Runs while a query holds its rows and has not yet taken the revision
// again; a test puts a writer there. Empty: nothing runs.
void set_between_query_revisions(std::function<void()> hook);

// One all-or-nothing transaction of 1 to 20 changes, only at
// `expected_revision`: {"affected_rows", "committed", "recovery",
// "revision", "warning"}. No editor undo covers it.
std::expected<nlohmann::json, std::string> mutate(const std::filesystem::path& path,
                                                  std::string_view expected_revision,
                                                  const std::vector<Mutation>& changes);

// One change inside the open transaction: the rows it changed.
std::expected<std::uint64_t, std::string> apply(sqlite3* db, const Mutation& mutation);

}  // namespace tavik::commands::agent_tools::project_sqlite

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::project_sqlite::Mutation>
    : tavik::json::Record<tavik::commands::agent_tools::project_sqlite::Mutation, "Mutation", tavik::json::strict> {
    using M = tavik::commands::agent_tools::project_sqlite::Mutation;
    static constexpr auto fields =
        std::tuple{field<"table">(&M::table), field<"operation">(&M::operation),
                   field<"values">(&M::values).with_default(), field<"where">(&M::where).with_default(),
                   field<"expected_rows">(&M::expected_rows)};
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::project_sqlite::Mutation);
