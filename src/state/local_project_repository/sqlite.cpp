#include "state/local_project_repository/sqlite.hpp"

#include <chrono>

#include <sqlite3.h>

#include "utils/json/json.hpp"

namespace tavik::state::local_project_repository::sqlite {

namespace {
RepositoryError engine_error(sqlite3* db, int rc) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // An error code without its connection's message (an out-of-memory
    // open, say) still names the failure.
    if (db != nullptr && (sqlite3_errcode(db) & 0xff) != (rc & 0xff)) message = sqlite3_errstr(rc);
    return repository_error::Sqlite{rc & 0xff, message != nullptr ? message : "unknown error"};
}
}  // namespace

RepositoryError no_rows() { return repository_error::Sqlite{0, std::string(no_rows_message)}; }

RepositoryError conversion_failure(int column, std::string_view why) {
    return repository_error::Sqlite{
        0, "Conversion error from type Text at index: " + std::to_string(column) + ", " + std::string(why)};
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<> Statement::bind(int index, std::string_view text) {
    int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
    return {};
}
Result<> Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
    return {};
}
Result<> Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
    return {};
}
Result<> Statement::bind(int index, std::nullopt_t) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    auto error = engine_error(db_, rc);
    sqlite3_reset(stmt_);
    return std::unexpected(std::move(error));
}

Result<> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
std::string Statement::text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}
std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}
std::optional<std::int64_t> Statement::optional_int64(int column) const {
    if (is_null(column)) return std::nullopt;
    return int64(column);
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

namespace {
Result<Connection> open_with(const std::filesystem::path& path, int flags, Connection (*make)(sqlite3*)) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        auto error = engine_error(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    sqlite3_extended_result_codes(db, 0);
    return make(db);
}
}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                     [](sqlite3* db) { return Connection(db); });
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                     [](sqlite3* db) { return Connection(db); });
}

Result<Statement> Connection::prepare(std::string_view sql) const {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
    return Statement(db_, stmt);
}

Result<> Connection::exec(std::string_view sql) const {
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
    return {};
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
RepositoryError Connection::last_error() const { return engine_error(db_, sqlite3_errcode(db_)); }

Result<Transaction> Transaction::begin(const Connection& connection, std::string_view begin) {
    const bool nested = !connection.autocommit();
    if (auto b = connection.exec(nested ? std::string_view("SAVEPOINT tavik_nested") : begin); !b) {
        return std::unexpected(b.error());
    }
    return Transaction(connection, nested);
}

Result<> Transaction::commit() {
    if (connection_ == nullptr) return {};
    auto done = connection_->exec(nested_ ? "RELEASE tavik_nested" : "COMMIT");
    if (!done) {
        rollback();
        return done;
    }
    connection_ = nullptr;
    return {};
}

void Transaction::rollback() {
    const Connection* c = std::exchange(connection_, nullptr);
    if (c == nullptr || c->autocommit()) return;  // nothing open: SQLite already ended it
    if (nested_) {
        (void)c->exec("ROLLBACK TO tavik_nested");
        (void)c->exec("RELEASE tavik_nested");
        return;
    }
    (void)c->exec("ROLLBACK");
}

std::string now_text() {
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    std::string out;
    json::detail::append_rfc3339(out, json::UtcDateTime(now.time_since_epoch()));
    if (!out.empty() && out.back() == 'Z') {
        out.pop_back();
        out += "+00:00";
    }
    return out;
}

}  // namespace tavik::state::local_project_repository::sqlite
