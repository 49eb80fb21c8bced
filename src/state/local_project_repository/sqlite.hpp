#pragma once
// A thin layer over the SQLite C interface: one connection, prepared
// statements with positional parameters, and engine failures turned into
// `RepositoryError::Sqlite`. Every value reaches the engine as a bound
// parameter; statement texts are constants of this module.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "state/local_project_repository/repository_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tavik::state::local_project_repository::sqlite {

template <class T = void>
using Result = std::expected<T, RepositoryError>;

// The text the repository reports when a query that needs a row finds none.
inline constexpr std::string_view no_rows_message = "Query returned no rows";
RepositoryError no_rows();
// A stored value that does not convert to what the column must hold.
RepositoryError conversion_failure(int column, std::string_view why);

class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    // Parameters are numbered from 1.
    Result<> bind(int index, std::string_view text);
    Result<> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Result<> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Result<> bind(int index, std::int64_t value);
    Result<> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<> bind(int index, double value);
    Result<> bind(int index, std::nullopt_t);
    template <class T>
    Result<> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }

    // Binds every argument in order from parameter 1.
    template <class... Args>
    Result<> bind_all(const Args&... args) {
        int index = 0;
        Result<> out;
        ((out = out ? bind(++index, args) : out), ...);
        return out;
    }

    // true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring rows.
    Result<> run();
    void reset();

    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::optional<std::int64_t> optional_int64(int column) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
public:
    Connection() = default;
    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    ~Connection();

    // Read-write, created when missing, URI names allowed, without the
    // engine's own per-connection mutex (the repository serialises use).
    static Result<Connection> open(const std::filesystem::path& path);
    // Read-only, for checking a file before it is trusted.
    static Result<Connection> open_read_only(const std::filesystem::path& path);

    bool is_open() const { return db_ != nullptr; }
    sqlite3* raw() const { return db_; }
    void close();

    Result<Statement> prepare(std::string_view sql) const;
    // Runs statements without parameters (schema texts, transaction control).
    Result<> exec(std::string_view sql) const;

    // Prepares, binds and runs a statement that returns no rows of interest.
    template <class... Args>
    Result<> execute(std::string_view sql, const Args&... args) const {
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(args...); !b) return b;
        return stmt->run();
    }
    // The first column of the first row as an integer; `no_rows()` when none.
    template <class... Args>
    Result<std::int64_t> query_int64(std::string_view sql, const Args&... args) const {
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::unexpected(no_rows());
        return stmt->int64(0);
    }

    // Every row of a query, each made by `from_row(statement)` (a Result of
    // the row's value); the first failure ends it.
    template <class FromRow, class... Args>
    auto query_rows(std::string_view sql, FromRow&& from_row, const Args&... args) const
        -> Result<std::vector<typename std::invoke_result_t<FromRow&, Statement&>::value_type>> {
        using Row = typename std::invoke_result_t<FromRow&, Statement&>::value_type;
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
        std::vector<Row> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return out;
            auto value = from_row(*stmt);
            if (!value) return std::unexpected(value.error());
            out.push_back(std::move(*value));
        }
    }

    bool autocommit() const;
    std::int64_t changes() const;
    RepositoryError last_error() const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// One transaction on `connection`. A transaction begun while another is
// open becomes a savepoint of it: its writes last only if the outer one
// commits, and its rollback undoes only its own writes. That is what lets a
// caller group several repository operations (a save's settings, timeline
// and assets) into one commit that a kill leaves whole or absent.
class Transaction {
public:
    // `begin` is the statement of an outermost transaction ("BEGIN IMMEDIATE",
    // "BEGIN DEFERRED").
    static Result<Transaction> begin(const Connection& connection, std::string_view begin);

    Transaction(Transaction&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)), nested_(other.nested_) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    // Rolls back when neither commit nor rollback ended it.
    ~Transaction() { rollback(); }

    bool nested() const { return nested_; }
    // A failed commit rolls back before it answers.
    Result<> commit();
    void rollback();

private:
    Transaction(const Connection& connection, bool nested) : connection_(&connection), nested_(nested) {}
    const Connection* connection_;
    bool nested_;
};

// Runs `body` in one Transaction: committed when `body` succeeds, rolled
// back on any failure, the first error returned.
template <class Body>
auto in_transaction(const Connection& connection, std::string_view begin, Body&& body)
    -> decltype(body()) {
    auto transaction = Transaction::begin(connection, begin);
    if (!transaction) return std::unexpected(transaction.error());
    auto out = body();
    if (!out) return out;  // the transaction's end rolls back
    if (auto c = transaction->commit(); !c) return std::unexpected(c.error());
    return out;
}

// The repository's time format: RFC 3339 in UTC with the offset written
// "+00:00" and the fewest fraction digits (0, 3, 6 or 9) that are exact.
std::string now_text();

}  // namespace tavik::state::local_project_repository::sqlite
