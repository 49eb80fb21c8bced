// Values, names and rows of the agent's SQLite tools.

#include "agent/tools/project_sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::project_sqlite::Mutation);

namespace tavik::commands::agent_tools::project_sqlite {

namespace {

// 2^53: the integers below it in magnitude survive a JSON reader that keeps
// numbers as doubles, as the model's does.
constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

SqlError engine_error(sqlite3_stmt* statement) {
    sqlite3* db = sqlite3_db_handle(statement);
    return SqlError{db != nullptr ? sqlite3_errmsg(db) : "SQLite error"};
}

// Column `column` of the current row as text; other kinds are refused as a
// typed read would refuse them.
std::expected<std::string, SqlError> text_at(sqlite3_stmt* statement, int column) {
    const int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_TEXT) {
        const char* name = sqlite3_column_name(statement, column);
        return std::unexpected(SqlError{"Invalid column type " + std::string(type_name(type)) + " at index: " +
                                        std::to_string(column) + ", name: " + (name != nullptr ? name : "")});
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return std::string(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::expected<std::int64_t, SqlError> integer_at(sqlite3_stmt* statement, int column) {
    const int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_INTEGER) {
        const char* name = sqlite3_column_name(statement, column);
        return std::unexpected(SqlError{"Invalid column type " + std::string(type_name(type)) + " at index: " +
                                        std::to_string(column) + ", name: " + (name != nullptr ? name : "")});
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
}

// Steps through every row, handing each to `row`; the first failure ends it.
template <class Row>
std::expected<void, SqlError> each_row(sqlite3_stmt* statement, Row&& row) {
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE) return {};
        if (step != SQLITE_ROW) return std::unexpected(engine_error(statement));
        if (auto ok = row(); !ok) return ok;
    }
}

}  // namespace

std::string sql_error(const SqlError& error) { return error.text; }

nlohmann::json cell(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_value_int64(value));
        case SQLITE_FLOAT: {
            const double real = sqlite3_value_double(value);
            return std::isfinite(real) ? nlohmann::json(real) : nlohmann::json(nullptr);
        }
        case SQLITE_TEXT: {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
            const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            const std::string_view text(bytes != nullptr ? bytes : "", size);
            return {{"bytes", size},
                    {"text", utils::lossy_utf8(text.substr(0, kMaxTextBytes))},
                    {"truncated", size > kMaxTextBytes}};
        }
        case SQLITE_BLOB: return {{"binary_bytes", static_cast<std::size_t>(sqlite3_value_bytes(value))}};
        default: return nullptr;
    }
}

std::expected<std::string, std::string> quote(std::string_view name) {
    if (name.empty() || name.size() > kMaxIdentifierBytes || name.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("invalid identifier"));
    }
    std::string out = "\"";
    for (const char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::expected<SqlValue, std::string> scalar(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return SqlValue{};
        case nlohmann::json::value_t::boolean: return SqlValue{std::int64_t{value.get<bool>() ? 1 : 0}};
        case nlohmann::json::value_t::number_unsigned: {
            const auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(INT64_MAX)) {
                return std::unexpected(std::string("integer exceeds SQLite's signed 64-bit range"));
            }
            if (n >= kExactLimit) return std::unexpected(std::string("integer exceeds the exact JSON transport range"));
            return SqlValue{static_cast<std::int64_t>(n)};
        }
        case nlohmann::json::value_t::number_integer: {
            const auto n = value.get<std::int64_t>();
            const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
            if (magnitude >= kExactLimit) {
                return std::unexpected(std::string("integer exceeds the exact JSON transport range"));
            }
            return SqlValue{n};
        }
        case nlohmann::json::value_t::number_float: {
            const double real = value.get<double>();
            if (!(std::fabs(real) < static_cast<double>(kExactLimit))) {
                return std::unexpected(
                    std::string("real exceeds supported exact range; use an in-range integer or domain tool"));
            }
            return SqlValue{real};
        }
        case nlohmann::json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (text.size() <= kMaxTextBytes) return SqlValue{text};
            break;
        }
        default: break;
    }
    return std::unexpected(std::string("values must be scalar, with strings at most 2048 bytes"));
}

std::expected<std::vector<SqlValue>, std::string> values(const std::map<std::string, nlohmann::json>& object,
                                                         const std::vector<std::string>& columns) {
    std::vector<SqlValue> out;
    out.reserve(object.size());
    for (const auto& [key, value] : object) {
        if (std::ranges::find(columns, key) == columns.end()) return std::unexpected("unknown column: " + key);
        auto converted = scalar(value);
        if (!converted) return std::unexpected(std::move(converted.error()));
        out.push_back(std::move(*converted));
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> predicate(const std::map<std::string, nlohmann::json>& where) {
    std::vector<std::string> out;
    out.reserve(where.size());
    for (const auto& entry : where) {
        auto quoted = quote(entry.first);
        if (!quoted) return std::unexpected(std::move(quoted.error()));
        out.push_back(*quoted + " IS ?");
    }
    return out;
}

std::expected<void, SqlError> bind_value(sqlite3_stmt* statement, int index, const SqlValue& value) {
    const int status = std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return sqlite3_bind_null(statement, index);
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return sqlite3_bind_int64(statement, index, v);
            } else if constexpr (std::is_same_v<V, double>) {
                return sqlite3_bind_double(statement, index, v);
            } else {
                return sqlite3_bind_text(statement, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            }
        },
        value);
    if (status != SQLITE_OK) return std::unexpected(engine_error(statement));
    return {};
}

std::expected<std::vector<std::string>, SqlError> read_names(sqlite3_stmt* statement) {
    std::vector<std::string> names;
    auto done = each_row(statement, [&]() -> std::expected<void, SqlError> {
        auto name = text_at(statement, 0);
        if (!name) return std::unexpected(std::move(name.error()));
        names.push_back(std::move(*name));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return names;
}

std::expected<std::vector<nlohmann::json>, SqlError> read_table_info(sqlite3_stmt* statement) {
    std::vector<nlohmann::json> rows;
    auto done = each_row(statement, [&]() -> std::expected<void, SqlError> {
        auto name = text_at(statement, 0);
        if (!name) return std::unexpected(std::move(name.error()));
        auto type = text_at(statement, 1);
        if (!type) return std::unexpected(std::move(type.error()));
        auto not_null = integer_at(statement, 2);
        if (!not_null) return std::unexpected(std::move(not_null.error()));
        auto key = integer_at(statement, 3);
        if (!key) return std::unexpected(std::move(key.error()));
        rows.push_back({{"name", std::move(*name)},
                        {"not_null", *not_null != 0},
                        {"primary_key", *key},
                        {"type", std::move(*type)}});
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return rows;
}

std::expected<nlohmann::json, SqlError> read_row(sqlite3_stmt* statement, int columns) {
    nlohmann::json row = nlohmann::json::array();
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
        if (i >= count) return std::unexpected(SqlError{"Invalid column index: " + std::to_string(i)});
        row.push_back(cell(sqlite3_column_value(statement, i)));
    }
    return row;
}

}  // namespace tavik::commands::agent_tools::project_sqlite
