// The write side of the agent's SQLite tools: an accepted list of row
// changes as one transaction, committed only at the revision the agent read
// and only when every change touched exactly the rows it said it would.
//
// No copy of the database is kept before the change: the list is small and
// all-or-nothing, the user approved exactly these rows, and the result tells
// the agent that no editor undo covers it.

#include <sqlite3.h>

#include "agent/tools/project_sqlite.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::project_sqlite {

namespace {

constexpr std::string_view kAnyTrigger = "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type='trigger')";
constexpr std::string_view kCascadingKey =
    "SELECT EXISTS(SELECT 1 FROM sqlite_schema AS s JOIN pragma_foreign_key_list(s.name) AS fk WHERE "
    "s.type='table' AND (fk.on_delete NOT IN ('NO ACTION','RESTRICT') OR fk.on_update NOT IN ('NO "
    "ACTION','RESTRICT')))";

std::expected<std::vector<std::string>, std::string> quoted_names(const std::map<std::string, nlohmann::json>& object) {
    std::vector<std::string> out;
    for (const auto& entry : object) {
        auto q = quote(entry.first);
        if (!q) return std::unexpected(std::move(q.error()));
        out.push_back(std::move(*q));
    }
    return out;
}

// Undoes whatever the failed call left open; closing would too, but the
// connection must not carry a half-made transaction past the call.
void roll_back(sqlite3* db) {
    if (sqlite3_get_autocommit(db) == 0) (void)execute(db, "ROLLBACK");
}

}  // namespace

std::expected<std::uint64_t, std::string> apply(sqlite3* db, const Mutation& mutation) {
    if (mutation.expected_rows < 1 || mutation.expected_rows > kMaxExpectedRows) {
        return std::unexpected(std::string("expected_rows must be 1..100"));
    }
    auto table_columns = columns(db, mutation.table);
    if (!table_columns) return std::unexpected(std::move(table_columns.error()));
    auto table = quote(mutation.table);
    if (!table) return std::unexpected(std::move(table.error()));
    if (mutation.values.size() > kMaxFields || mutation.where.size() > kMaxFields) {
        return std::unexpected(std::string("too many fields"));
    }
    auto parameters = values(mutation.values, *table_columns);
    if (!parameters) return std::unexpected(std::move(parameters.error()));
    auto filter_values = values(mutation.where, *table_columns);
    if (!filter_values) return std::unexpected(std::move(filter_values.error()));
    parameters->insert(parameters->end(), filter_values->begin(), filter_values->end());
    auto value_columns = quoted_names(mutation.values);
    if (!value_columns) return std::unexpected(std::move(value_columns.error()));
    auto filter = filter_clause(mutation.where);
    if (!filter) return std::unexpected(std::move(filter.error()));

    const bool has_values = !mutation.values.empty();
    const bool has_where = !mutation.where.empty();
    std::string sql;
    if (mutation.operation == "insert" && has_values && !has_where && mutation.expected_rows == 1) {
        std::vector<std::string> marks(value_columns->size(), "?");
        sql = "INSERT INTO " + *table + " (" + utils::join(*value_columns, ",") + ") VALUES (" +
              utils::join(marks, ",") + ")";
    } else if (mutation.operation == "update" && has_values && has_where) {
        std::vector<std::string> sets;
        for (const std::string& column : *value_columns) sets.push_back(column + "=?");
        sql = "UPDATE " + *table + " SET " + utils::join(sets, ",") + *filter;
    } else if (mutation.operation == "delete" && !has_values && has_where) {
        sql = "DELETE FROM " + *table + *filter;
    } else {
        return std::unexpected(std::string(kShapeText));
    }

    auto statement = prepare(db, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    for (std::size_t i = 0; i < parameters->size(); ++i) {
        auto bound = bind_value(statement->get(), static_cast<int>(i + 1), (*parameters)[i]);
        if (!bound) return std::unexpected(sql_error(bound.error()));
    }
    if (sqlite3_step(statement->get()) != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(db)));
    const auto changed = static_cast<std::uint64_t>(sqlite3_changes64(db));
    if (changed != mutation.expected_rows) {
        return std::unexpected("row conflict: expected " + std::to_string(mutation.expected_rows) + ", changed " +
                               std::to_string(changed) + "; transaction rolled back");
    }
    return changed;
}

std::expected<nlohmann::json, std::string> mutate(const std::filesystem::path& path,
                                                  std::string_view expected_revision,
                                                  const std::vector<Mutation>& changes) {
    if (changes.empty() || changes.size() > kMaxMutations) {
        return std::unexpected(std::string("transaction must contain 1..20 mutations"));
    }
    std::vector<std::uint64_t> affected;
    {
        auto connection = open(path, true);
        if (!connection) return std::unexpected(std::move(connection.error()));
        sqlite3* db = connection->get();
        auto watchdog = deadline(*connection);
        auto fail = [&](std::string message) -> std::expected<nlohmann::json, std::string> {
            watchdog->stop();
            roll_back(db);
            return std::unexpected(std::move(message));
        };
        // The write lock first, so nothing can change between the revision
        // check and the writes.
        if (auto begun = execute(db, "BEGIN IMMEDIATE"); !begun) return fail(std::move(begun.error()));
        auto current = revision(path);
        if (!current) return fail(std::move(current.error()));
        if (*current != expected_revision) return fail("database changed; query again before proposing a transaction");
        auto triggers = single_integer(db, kAnyTrigger);
        if (!triggers) return fail(std::move(triggers.error()));
        if (*triggers != 0) return fail("database triggers require domain tools");
        auto cascading = single_integer(db, kCascadingKey);
        if (!cascading) return fail(std::move(cascading.error()));
        if (*cascading != 0) return fail("cascading foreign keys require domain tools; unapproved rows may change");
        for (const Mutation& change : changes) {
            auto rows = apply(db, change);
            if (!rows) return fail(std::move(rows.error()));
            affected.push_back(*rows);
        }
        if (auto committed = execute(db, "COMMIT"); !committed) return fail(std::move(committed.error()));
        watchdog->stop();
    }
    // Taken once the connection is closed: closing the last connection of a
    // WAL database moves the log into the file, and the revision answered
    // must be the one the next read sees.
    nlohmann::json result{{"affected_rows", affected},
                          {"committed", true},
                          {"recovery", kRecovery},
                          {"revision", nullptr},
                          {"warning", nullptr}};
    if (auto after = revision(path)) {
        result["revision"] = std::move(*after);
    } else {
        result["warning"] = std::move(after.error());
    }
    return result;
}

}  // namespace tavik::commands::agent_tools::project_sqlite
