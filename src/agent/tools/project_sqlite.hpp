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

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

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
