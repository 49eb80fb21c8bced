#pragma once
// One SQLite connection per call, and its statements, for the per-media
// checkpoints and the refinement queue: each blocking call opens its own,
// so calls on several threads never share one, and closing it ends any
// transaction it left open (rolled back unless committed).

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "media_embeddings/error.hpp"

namespace tavik::media_embeddings::sqlite_connection {

namespace fs = std::filesystem;

inline std::unexpected<EmbeddingError> cache_error(sqlite3* db) {
    return std::unexpected(EmbeddingError::cache(db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

class Db {
public:
    Db() = default;
    Db(const Db&) = delete;
    ~Db() {
        if (db_ != nullptr) sqlite3_close_v2(db_);
    }
    enum class Mode { read, write, create };
    // `busy_ms`: how long a statement waits for another connection's lock.
    static Expected<Db> open(const fs::path& path, Mode mode, int busy_ms = 1000) {
        Db out;
        const int flags = mode == Mode::read    ? SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
                          : mode == Mode::write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
                                                : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &out.db_, flags, nullptr) != SQLITE_OK) return cache_error(out.db_);
        if (sqlite3_busy_timeout(out.db_, busy_ms) != SQLITE_OK) return cache_error(out.db_);
        return out;
    }
    Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    sqlite3* get() const { return db_; }
    Expected<void> exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return cache_error(db_);
        return {};
    }

private:
    sqlite3* db_ = nullptr;
};

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    Stmt(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(stmt_); }
    bool ok() const { return ok_; }
    Stmt& bind(int i, std::int64_t v) {
        ok_ = ok_ && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
        return *this;
    }
    Stmt& bind(int i, double v) {
        ok_ = ok_ && sqlite3_bind_double(stmt_, i, v) == SQLITE_OK;
        return *this;
    }
    Stmt& bind(int i, std::string_view v) {
        ok_ = ok_ && sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    Stmt& bind(int i, std::optional<std::int64_t> v) {
        if (!v) {
            ok_ = ok_ && sqlite3_bind_null(stmt_, i) == SQLITE_OK;
            return *this;
        }
        return bind(i, *v);
    }
    Stmt& bind_null(int i) {
        ok_ = ok_ && sqlite3_bind_null(stmt_, i) == SQLITE_OK;
        return *this;
    }
    Stmt& bind_blob(int i, const void* data, int size) {
        ok_ = ok_ && sqlite3_bind_blob(stmt_, i, data, size, SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or an error code.
    int step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    Expected<void> run() {
        const int rc = step();
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) return cache_error(db_);
        return {};
    }
    std::int64_t integer(int c) const { return sqlite3_column_int64(stmt_, c); }
    double real(int c) const { return sqlite3_column_double(stmt_, c); }
    bool null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
    std::string text(int c) const {
        const auto* p = sqlite3_column_text(stmt_, c);
        return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)));
    }
    std::span<const unsigned char> blob(int c) const {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, c));
        return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))};
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

// Runs `body` inside one deferred transaction, committing only on success.
template <class F>
inline Expected<void> transaction(Db& db, F&& body) {
    if (auto begun = db.exec("BEGIN DEFERRED"); !begun) return begun;
    auto done = body();
    if (!done) {
        (void)db.exec("ROLLBACK");
        return done;
    }
    if (auto committed = db.exec("COMMIT"); !committed) {
        (void)db.exec("ROLLBACK");
        return committed;
    }
    return {};
}

}  // namespace tavik::media_embeddings::sqlite_connection
