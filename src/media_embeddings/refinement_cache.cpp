#include "media_embeddings/refinement_cache.hpp"

#include <chrono>
#include <limits>
#include <system_error>

#include "media_embeddings/sqlite_connection.hpp"

namespace tavik::media_embeddings::refinement_cache {

namespace fs = std::filesystem;
using sqlite_connection::cache_error;
using sqlite_connection::Db;
using sqlite_connection::Stmt;
using sqlite_connection::transaction;

namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS jobs(id TEXT PRIMARY KEY, request TEXT NOT NULL, state TEXT NOT NULL,"
    " attempt INTEGER NOT NULL DEFAULT 0, response TEXT, touched INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS jobs_pending ON jobs(state,touched);";
constexpr int kWriterBusyMs = 50;

Expected<Db> writer(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(EmbeddingError::io(ec));
    auto db = Db::open(folder / FILE_NAME, Db::Mode::create, kWriterBusyMs);
    if (!db) return db;
    if (auto schema = db->exec(kSchema); !schema) return std::unexpected(schema.error());
    return db;
}

Expected<Db> reader(const fs::path& folder) { return Db::open(folder / FILE_NAME, Db::Mode::read, 0); }

Expected<void> changed(Stmt& statement, sqlite3* db) {
    if (statement.step() != SQLITE_DONE) return cache_error(db);
    return {};
}

}  // namespace

Expected<std::int64_t> now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return std::unexpected(EmbeddingError::invalid("Clock is before the Unix epoch"));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    if (ms > std::numeric_limits<std::int64_t>::max()) {
        return std::unexpected(EmbeddingError::invalid("Clock is beyond the millisecond range"));
    }
    return static_cast<std::int64_t>(ms);
}

Expected<bool> enqueue(const fs::path& folder, const refinement_contract::Request& request) {
    auto encoded = request.encoded();
    if (!encoded) return std::unexpected(encoded.error());
    auto id = request.id();
    if (!id) return std::unexpected(id.error());
    auto db = writer(folder);
    if (!db) return std::unexpected(db.error());
    bool queued = false;
    auto done = transaction(*db, [&]() -> Expected<void> {
        auto stamp = now();
        if (!stamp) return std::unexpected(stamp.error());
        Stmt existing(db->get(), "SELECT state FROM jobs WHERE id=?1");
        existing.bind(1, std::string_view(*id));
        const int rc = existing.step();
        if (rc == SQLITE_ROW) {
            if (existing.text(0) != "failed") return {};
            Stmt again(db->get(), "UPDATE jobs SET state='queued',response=NULL,touched=?2 WHERE id=?1");
            again.bind(1, std::string_view(*id)).bind(2, *stamp);
            if (auto ran = changed(again, db->get()); !ran) return ran;
            queued = true;
            return {};
        }
        if (rc != SQLITE_DONE) return cache_error(db->get());
        Stmt prune(db->get(),
                   "DELETE FROM jobs WHERE id IN (SELECT id FROM jobs WHERE state IN ('complete','failed')\n"
                   "         ORDER BY touched LIMIT MAX((SELECT COUNT(*) FROM jobs)-?1+1,0))");
        prune.bind(1, kRowLimit);
        if (auto ran = changed(prune, db->get()); !ran) return ran;
        Stmt count(db->get(), "SELECT COUNT(*) FROM jobs");
        if (count.step() != SQLITE_ROW) return cache_error(db->get());
        if (count.integer(0) >= kRowLimit) return std::unexpected(EmbeddingError::invalid("Refinement queue is full"));
        Stmt insert(db->get(), "INSERT INTO jobs(id,request,state,touched) VALUES(?1,?2,'queued',?3)");
        insert.bind(1, std::string_view(*id)).bind(2, std::string_view(*encoded)).bind(3, *stamp);
        if (auto ran = changed(insert, db->get()); !ran) return ran;
        queued = true;
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return queued;
}

Expected<std::optional<Lease>> claim(const fs::path& folder) {
    auto db = writer(folder);
    if (!db) return std::unexpected(db.error());
    std::optional<Lease> lease;
    auto done = transaction(*db, [&]() -> Expected<void> {
        Stmt next(db->get(),
                  "SELECT id,request,attempt FROM jobs WHERE state='queued' ORDER BY touched DESC,rowid DESC LIMIT 1");
        const int rc = next.step();
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return cache_error(db->get());
        const std::string id = next.text(0);
        auto request = refinement_contract::Request::read(next.text(1));
        if (!request) return std::unexpected(request.error());
        auto again = request->id();
        if (!again || *again != id) {
            return std::unexpected(EmbeddingError::invalid("Invalid persisted refinement identity"));
        }
        const std::int64_t attempt = next.integer(2);
        if (attempt == std::numeric_limits<std::int64_t>::max()) {
            return std::unexpected(EmbeddingError::invalid("Refinement lease overflow"));
        }
        auto stamp = now();
        if (!stamp) return std::unexpected(stamp.error());
        Stmt run(db->get(), "UPDATE jobs SET state='running',attempt=?2,touched=?3 WHERE id=?1");
        run.bind(1, std::string_view(id)).bind(2, attempt + 1).bind(3, *stamp);
        if (auto ran = changed(run, db->get()); !ran) return ran;
        lease = Lease{id, std::move(*request), attempt + 1};
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return lease;
}

Expected<bool> complete(const fs::path& folder, const Lease& lease, const refinement_contract::Receipt& receipt) {
    if (auto valid = receipt.validate(lease.request); !valid) return std::unexpected(valid.error());
    auto id = lease.request.id();
    if (!id || *id != lease.id) return std::unexpected(EmbeddingError::invalid("Changed refinement lease identity"));
    auto db = writer(folder);
    if (!db) return std::unexpected(db.error());
    auto text = receipt.text();
    if (!text) return std::unexpected(text.error());
    auto stamp = now();
    if (!stamp) return std::unexpected(stamp.error());
    Stmt store(db->get(),
               "UPDATE jobs SET state='complete',response=?3,touched=?4 WHERE id=?1 AND attempt=?2 AND state='running'");
    store.bind(1, std::string_view(lease.id)).bind(2, lease.attempt).bind(3, std::string_view(*text)).bind(4, *stamp);
    if (auto ran = changed(store, db->get()); !ran) return std::unexpected(ran.error());
    return sqlite3_changes(db->get()) == 1;
}

Expected<void> release(const fs::path& folder, const Lease& lease, bool requeue) {
    auto db = writer(folder);
    if (!db) return std::unexpected(db.error());
    auto stamp = now();
    if (!stamp) return std::unexpected(stamp.error());
    Stmt put(db->get(),
             "UPDATE jobs SET state=?3,touched=CASE WHEN ?3='queued' THEN touched ELSE ?4 END"
             " WHERE id=?1 AND attempt=?2 AND state='running'");
    put.bind(1, std::string_view(lease.id))
        .bind(2, lease.attempt)
        .bind(3, std::string_view(requeue ? "queued" : "failed"))
        .bind(4, *stamp);
    return changed(put, db->get());
}

Expected<void> cancel(const fs::path& folder, const refinement_contract::Request& request) {
    auto id = request.id();
    if (!id) return std::unexpected(id.error());
    auto db = writer(folder);
    if (!db) return std::unexpected(db.error());
    auto stamp = now();
    if (!stamp) return std::unexpected(stamp.error());
    Stmt fail(db->get(),
              "UPDATE jobs SET state='failed',attempt=attempt+1,touched=?2 WHERE id=?1 AND state IN ('queued','running')");
    fail.bind(1, std::string_view(*id)).bind(2, *stamp);
    return changed(fail, db->get());
}

Expected<void> recover(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder / FILE_NAME, ec)) return {};
    auto db = writer(folder);
    if (!db) return std::unexpected(db.error());
    Stmt again(db->get(), "UPDATE jobs SET state='queued',attempt=attempt+1 WHERE state='running'");
    return changed(again, db->get());
}

std::optional<refinement_contract::Receipt> completed(const fs::path& folder,
                                                      const refinement_contract::Request& request) {
    auto id = request.id();
    if (!id) return std::nullopt;
    auto db = reader(folder);
    if (!db) return std::nullopt;
    Stmt stored(db->get(), "SELECT response FROM jobs WHERE id=?1 AND state='complete' AND length(response)<=16384");
    stored.bind(1, std::string_view(*id));
    if (stored.step() != SQLITE_ROW || stored.null(0)) return std::nullopt;
    auto receipt = refinement_contract::Receipt::read(stored.text(0));
    if (!receipt || !receipt->validate(request)) return std::nullopt;
    return std::move(*receipt);
}

std::optional<std::string> state(const fs::path& folder, const refinement_contract::Request& request) {
    auto id = request.id();
    if (!id) return std::nullopt;
    auto db = reader(folder);
    if (!db) return std::nullopt;
    Stmt row(db->get(), "SELECT state FROM jobs WHERE id=?1");
    row.bind(1, std::string_view(*id));
    if (row.step() != SQLITE_ROW) return std::nullopt;
    return row.text(0);
}

}  // namespace tavik::media_embeddings::refinement_cache
