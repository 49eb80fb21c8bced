// The agent's SQLite pieces on databases made and read back by the sqlite3
// program: the change record, value conversion at the exact-number edges,
// identifier quoting, the WHERE clause and the row readers.

#include "agent/tools/project_sqlite.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::project_sqlite {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string outcome(const json& value) {
    auto converted = scalar(value);
    if (!converted) return converted.error();
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) return "NULL";
            else if constexpr (std::is_same_v<V, std::int64_t>) return "INTEGER " + std::to_string(v);
            else if constexpr (std::is_same_v<V, double>) return "REAL " + json(v).dump();
            else return "TEXT " + std::to_string(v.size());
        },
        *converted);
}

TEST(ProjectSqliteValues, ScalarsConvertOnlyWithinTheExactRange) {
    const std::string transport = "integer exceeds the exact JSON transport range";
    const std::string scalar_only = "values must be scalar, with strings at most 2048 bytes";
    const struct {
        std::string literal;
        std::string expected;
    } cases[] = {
        {"null", "NULL"},
        {"true", "INTEGER 1"},
        {"false", "INTEGER 0"},
        {"9007199254740991", "INTEGER 9007199254740991"},
        {"-9007199254740991", "INTEGER -9007199254740991"},
        {"9007199254740992", transport},
        {"-9007199254740992", transport},
        {"9223372036854775807", transport},
        {"-9223372036854775808", transport},
        {"9223372036854775808", "integer exceeds SQLite's signed 64-bit range"},
        {"18446744073709551615", "integer exceeds SQLite's signed 64-bit range"},
        {"1.5", "REAL 1.5"},
        {"-0.25", "REAL -0.25"},
        {"9007199254740992.0", "real exceeds supported exact range; use an in-range integer or domain tool"},
        {"-1e300", "real exceeds supported exact range; use an in-range integer or domain tool"},
        {"[]", scalar_only},
        {"{}", scalar_only},
        {"\"" + std::string(2048, 's') + "\"", "TEXT 2048"},
        {"\"" + std::string(2049, 's') + "\"", scalar_only},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(json::parse(c.literal)), c.expected) << c.literal;
}

TEST(ProjectSqliteValues, NamesAreQuotedAndKeysMustBeColumns) {
    EXPECT_EQ(*quote("name"), "\"name\"");
    EXPECT_EQ(*quote("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(*quote(std::string(128, 'n')), "\"" + std::string(128, 'n') + "\"");
    for (const std::string& bad : {std::string(), std::string(129, 'n'), std::string("a\0b", 3)}) {
        EXPECT_EQ(quote(bad).error(), "invalid identifier");
    }
    const std::vector<std::string> columns{"name", "size"};
    EXPECT_EQ(values({{"Name", "x"}}, columns).error(), "unknown column: Name");
    const auto in_order = values({{"size", 3}, {"name", "x"}}, columns);
    ASSERT_TRUE(in_order);
    EXPECT_EQ(*in_order, (std::vector<SqlValue>{std::string("x"), std::int64_t{3}}));
    EXPECT_EQ(values({{"name", json::array()}}, columns).error(), "values must be scalar, with strings at most 2048 bytes");
    EXPECT_EQ(*predicate({{"b", 1}, {"a", nullptr}}), (std::vector<std::string>{"\"a\" IS ?", "\"b\" IS ?"}));
    EXPECT_EQ(predicate({{std::string(129, 'k'), 1}}).error(), "invalid identifier");
}

TEST(ProjectSqliteValues, TheChangeRecordIsStrict) {
    const auto read = [](std::string_view text) { return tavik::json::from_text<Mutation>(text); };
    const auto plain = read(R"({"table":"t","operation":"delete","expected_rows":2})");
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_TRUE(plain->values.empty());
    EXPECT_TRUE(plain->where.empty());
    EXPECT_EQ(plain->expected_rows, 2u);
    const auto full = read(R"({"table":"t","operation":"update","values":{"b":1,"a":"x"},"where":{"id":7},"expected_rows":1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->values.begin()->first, "a");
    EXPECT_EQ(full->where.at("id"), 7);

    EXPECT_NE(read(R"({"table":"t","operation":"delete"})").error().to_string().find("missing field `expected_rows`"),
              std::string::npos);
    const std::string unknown = read(R"({"table":"t","operation":"delete","expected_rows":1,"rows":1})").error().to_string();
    EXPECT_NE(unknown.find("unknown field `rows`"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("expected_rows"), std::string::npos) << unknown;
    EXPECT_NE(read(R"({"table":"t","table":"u","operation":"delete","expected_rows":1})").error().to_string().find(
                  "duplicate field `table`"),
              std::string::npos);
    EXPECT_NE(read(R"("t")").error().to_string().find("expected struct Mutation"), std::string::npos);
}

class ProjectSqliteRows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(test::sqlite_cli(db_,
                                   "CREATE TABLE shots (\"take \"\"a\"\"\" TEXT, scene INTEGER NOT NULL, shot INTEGER "
                                   "NOT NULL, note, PRIMARY KEY (scene, shot));"
                                   "CREATE TABLE cells (v);"
                                   "INSERT INTO cells VALUES (NULL), (9007199254740991), (9223372036854775807), (1.5),"
                                   " (9007199254740992.0), (replace(hex(zeroblob(1024)), '0', 'x')),"
                                   " (replace(hex(zeroblob(1024)), '0', 'y') || 'y'),"
                                   " (x'00ff10'), (CAST(x'41ff42' AS TEXT));"
                                   "INSERT INTO shots VALUES ('one', 1, 1, NULL), ('two', 1, 2, 'kept');"),
                  "");
        ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    void TearDown() override {
        statements_.clear();
        sqlite3_close(connection_);
    }
    sqlite3_stmt* prepare(std::string_view sql) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(connection_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(connection_);
        statements_.emplace_back(statement, &sqlite3_finalize);
        return statement;
    }

    test::ScratchDir scratch_{"project-sqlite"};
    fs::path db_ = scratch_.path() / "notes.sqlite";
    sqlite3* connection_ = nullptr;
    std::vector<std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>> statements_;
};

TEST_F(ProjectSqliteRows, SchemaReadersGiveNamesAndColumnFacts) {
    EXPECT_EQ(*read_names(prepare(kTableNamesQuery)), (std::vector<std::string>{"cells", "shots"}));
    sqlite3_stmt* columns = prepare(kColumnNamesQuery);
    ASSERT_TRUE(bind_value(columns, 1, SqlValue{std::string("shots")}));
    EXPECT_EQ(*read_names(columns), (std::vector<std::string>{"take \"a\"", "scene", "shot", "note"}));

    sqlite3_stmt* info = prepare(kTableInfoQuery);
    ASSERT_TRUE(bind_value(info, 1, SqlValue{std::string("shots")}));
    const auto rows = read_table_info(info);
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[2], json({{"name", "shot"}, {"not_null", true}, {"primary_key", 2}, {"type", "INTEGER"}}));
    EXPECT_EQ((*rows)[3], json({{"name", "note"}, {"not_null", false}, {"primary_key", 0}, {"type", ""}}));

    // A NULL where a name is needed stops the reader with a typed failure.
    const auto nulls = read_names(prepare("SELECT NULL"));
    ASSERT_FALSE(nulls);
    EXPECT_EQ(sql_error(nulls.error()), "Invalid column type Null at index: 0, name: NULL");
}

TEST_F(ProjectSqliteRows, CellsCarryBoundedTextAndTheirSizes) {
    sqlite3_stmt* select = prepare("SELECT v, 'extra' FROM cells ORDER BY rowid");
    std::vector<json> cells;
    while (sqlite3_step(select) == SQLITE_ROW) {
        const auto row = read_row(select, 1);
        ASSERT_TRUE(row);
        cells.push_back((*row)[0]);
    }
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_TRUE(cells[0].is_null());
    EXPECT_EQ(cells[1], 9007199254740991);
    EXPECT_EQ(cells[2], 9223372036854775807);
    EXPECT_EQ(cells[3], 1.5);
    EXPECT_EQ(cells[4], 9007199254740992.0);
    EXPECT_EQ(cells[5], json({{"bytes", 2048}, {"text", std::string(2048, 'x')}, {"truncated", false}}));
    EXPECT_EQ(cells[6], json({{"bytes", 2049}, {"text", std::string(2048, 'y')}, {"truncated", true}}));
    EXPECT_EQ(cells[7], json({{"binary_bytes", 3}}));
    EXPECT_EQ(cells[8], json({{"bytes", 3}, {"text", "A\xEF\xBF\xBD" "B"}, {"truncated", false}}));

    sqlite3_reset(select);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    EXPECT_EQ((*read_row(select, 2))[1], json({{"bytes", 5}, {"text", "extra"}, {"truncated", false}}));
    EXPECT_EQ(read_row(select, 3).error().text, "Invalid column index: 2");
}

// A change built from the pieces, as the tool runs it: quoted names, bound
// values, and a NULL in the filter matching only the NULL row.
TEST_F(ProjectSqliteRows, ABuiltDeleteTouchesExactlyTheFilteredRow) {
    const std::map<std::string, json> where{{"note", nullptr}, {"scene", 1}};
    const auto conditions = predicate(where);
    ASSERT_TRUE(conditions);
    const auto bound = values(where, *read_names([&] {
        sqlite3_stmt* s = prepare(kColumnNamesQuery);
        (void)bind_value(s, 1, SqlValue{std::string("shots")});
        return s;
    }()));
    ASSERT_TRUE(bound);
    const std::string sql = "DELETE FROM " + *quote("shots") + " WHERE " + (*conditions)[0] + " AND " + (*conditions)[1];
    EXPECT_EQ(sql, "DELETE FROM \"shots\" WHERE \"note\" IS ? AND \"scene\" IS ?");
    sqlite3_stmt* remove = prepare(sql);
    for (std::size_t i = 0; i < bound->size(); ++i) ASSERT_TRUE(bind_value(remove, static_cast<int>(i + 1), (*bound)[i]));
    ASSERT_EQ(sqlite3_step(remove), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(connection_), 1);
    statements_.clear();
    sqlite3_close(connection_);
    connection_ = nullptr;
    EXPECT_EQ(test::sqlite_cli(db_, "SELECT \"take \"\"a\"\"\", note FROM shots"), "two|kept\n");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::project_sqlite
