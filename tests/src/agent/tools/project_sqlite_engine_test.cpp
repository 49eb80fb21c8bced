// The agent's SQLite engine on databases made, changed and read back by the
// sqlite3 program: the opening checks, the revision over file and log, the
// watchdog, the reads and the one-transaction changes.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/tools/project_sqlite.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "support/sqlite_cli.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::project_sqlite {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ProjectSqliteEngine : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = scratch_.path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { set_between_query_revisions({}); }

    fs::path make(const std::string& name, const std::string& sql) {
        const fs::path db = folder_ / name;
        // Switching to WAL answers the new mode; anything else is an error.
        const bool wal = sql.starts_with("PRAGMA journal_mode=WAL;");
        EXPECT_EQ(test::sqlite_cli(db, sql), wal ? "wal\n" : "") << sql;
        return db;
    }
    fs::path shots() {
        return make("shots.db",
                    "CREATE TABLE shots (id INTEGER PRIMARY KEY, scene INTEGER NOT NULL, note TEXT);"
                    "INSERT INTO shots (scene, note) VALUES (1, 'a'), (1, NULL), (2, 'c'), (2, 'd'), (2, 'e');");
    }
    static std::string error_of(const std::expected<json, std::string>& result) {
        return result ? "ok: " + result->dump() : result.error();
    }

    test::ScratchDir scratch_{"project-sqlite-engine"};
    fs::path folder_;
};

TEST_F(ProjectSqliteEngine, OpeningRefusesWhatIsNotAnOrdinaryProjectDatabase) {
    const fs::path db = shots();
    EXPECT_TRUE(open(db, false));

    fs::create_symlink(db, folder_ / "link.db");
    EXPECT_EQ(open(folder_ / "link.db", false).error(), "SQLite file must be regular and at most 64 MiB");
    EXPECT_EQ(open(folder_, false).error(), "SQLite file must be regular and at most 64 MiB");

    const fs::path big = folder_ / "big.db";
    std::ofstream(big).close();
    fs::resize_file(big, kMaxFileBytes + 1);
    EXPECT_EQ(open(big, false).error(), "SQLite file must be regular and at most 64 MiB");

    const fs::path linked = make("linked.db", "CREATE TABLE t (a);");
    fs::create_hard_link(linked, folder_ / "second-name.db");
    EXPECT_EQ(open(linked, true).error(), "hardlinked SQLite files require an independent project copy");

    const fs::path with_side = make("side.db", "CREATE TABLE t (a);");
    fs::create_symlink(db, folder_ / "side.db-shm");
    EXPECT_EQ(open(with_side, false).error(), "SQLite sidecars must be regular files");
    fs::remove(folder_ / "side.db-shm");
    std::ofstream(folder_ / "side.db-journal").close();
    fs::create_hard_link(folder_ / "side.db-journal", folder_ / "elsewhere");
    EXPECT_EQ(open(with_side, false).error(), "hardlinked SQLite sidecars are forbidden");

    const std::string repository = "CREATE TABLE schema_migrations (version); CREATE TABLE projects (id);";
    EXPECT_EQ(open(make("projects.sqlite3", repository), false).error(),
              "Tavik internal DB requires inspect_project_catalog and domain tools");
    // The repository under another name is still the repository.
    EXPECT_EQ(inspect(make("backup-of-catalogue.db", repository)).error(),
              "internal repository SQL access is forbidden; use inspect_project_catalog and domain tools");

    EXPECT_FALSE(open(folder_ / "absent.db", true));
    EXPECT_FALSE(fs::exists(folder_ / "absent.db"));
}

TEST_F(ProjectSqliteEngine, RevisionIsTheDigestOfFileAndLog) {
    const fs::path db = shots();
    const auto digest = [](const std::string& script) {
        return test::shell_output(script + " | sha256sum | cut -c1-64").value_or("?");
    };
    EXPECT_EQ(*revision(db) + "\n",
              digest("{ printf '\\001'; cat " + test::shell_quote(db.string()) + "; printf '\\000'; }"));

    // An empty log, as a reading connection leaves it, changes nothing.
    std::ofstream(folder_ / "shots.db-wal").close();
    const std::string without_log = *revision(db);
    EXPECT_EQ(without_log + "\n",
              digest("{ printf '\\001'; cat " + test::shell_quote(db.string()) + "; printf '\\000'; }"));
    std::ofstream(folder_ / "shots.db-wal") << "frames";
    EXPECT_EQ(*revision(db) + "\n", digest("{ printf '\\001'; cat " + test::shell_quote(db.string()) +
                                           "; printf '\\001'; printf frames; }"));

    fs::resize_file(folder_ / "shots.db-wal", kMaxFileBytes + 1);
    EXPECT_EQ(revision(db).error(), "database or WAL exceeds 64 MiB");
    EXPECT_EQ(revision(folder_ / "").error(), "invalid database name");
}

TEST_F(ProjectSqliteEngine, TheWatchdogInterruptsWorkPastTwoSeconds) {
    const fs::path db = shots();
    auto connection = open(db, false);
    ASSERT_TRUE(connection);
    const auto started = std::chrono::steady_clock::now();
    auto watchdog = deadline(*connection);
    auto endless = prepare(connection->get(),
                           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    ASSERT_TRUE(endless);
    EXPECT_EQ(sqlite3_step(endless->get()), SQLITE_INTERRUPT);
    EXPECT_EQ(std::string(sqlite3_errmsg(connection->get())), "interrupted");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    watchdog->stop();
}

TEST_F(ProjectSqliteEngine, InspectListsTablesAndRefusesVirtualOnes) {
    const fs::path db = make("mixed.db",
                             "CREATE TABLE b (id INTEGER PRIMARY KEY, label TEXT NOT NULL);"
                             "CREATE TABLE a (x, y); CREATE INDEX ai ON a (x);");
    const auto listed = inspect(db);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["revision"], *revision(db));
    ASSERT_EQ((*listed)["tables"].size(), 2u);
    EXPECT_EQ((*listed)["tables"][0]["table"], "a");
    EXPECT_EQ((*listed)["tables"][1],
              json::parse(R"({"column_names":["id","label"],"columns":[
                  {"name":"id","not_null":false,"primary_key":1,"type":"INTEGER"},
                  {"name":"label","not_null":true,"primary_key":0,"type":"TEXT"}],"table":"b"})"));

    const fs::path fts = make("notes.db", "CREATE VIRTUAL TABLE notes USING fts5(body); INSERT INTO notes VALUES ('x');");
    EXPECT_EQ(inspect(fts).error(), "virtual tables require their own domain tools");
    EXPECT_EQ(error_of(query(fts, "notes", {}, {}, 0, {})), "virtual tables require their own domain tools");
}

TEST_F(ProjectSqliteEngine, InspectAndQueryAreBounded) {
    std::string many;
    for (int i = 0; i <= 100; ++i) many += "CREATE TABLE t" + std::to_string(i) + " (a);";
    const fs::path wide_schema = make("many.db", many);
    EXPECT_EQ(inspect(wide_schema).error(), "schema exceeds 100 table limit");

    // Three tables of 64 long column names pass 48 KiB of schema.
    std::string wide;
    for (int t = 0; t < 3; ++t) {
        std::vector<std::string> names;
        for (int c = 0; c < 64; ++c) names.push_back("c" + std::to_string(c) + "_" + std::string(100, 'w'));
        wide += "CREATE TABLE w" + std::to_string(t) + " (" + utils::join(names, ", ") + ");";
    }
    const fs::path large = make("wide.db", wide + "CREATE TABLE x65 (" + [] {
        std::vector<std::string> names;
        for (int c = 0; c < 65; ++c) names.push_back("k" + std::to_string(c));
        return utils::join(names, ", ");
    }() + ");");
    EXPECT_EQ(error_of(query(large, "x65", {}, {}, 0, {})), "table must contain 1..64 columns");
    EXPECT_EQ(inspect(large).error(), "schema exceeds result limit");

    // Rows stop at 48 KiB of JSON; the page says where to go on.
    const fs::path texts = make("texts.db",
                                "CREATE TABLE n (body);"
                                "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 40)"
                                " INSERT INTO n SELECT replace(hex(zeroblob(1500)), '0', 'z') FROM c;");
    const auto page = query(texts, "n", {}, {}, 0, 100);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["truncated"], true);
    EXPECT_LT((*page)["rows"].dump().size(), kMaxResultBytes + 2);
    EXPECT_EQ((*page)["next_offset"], (*page)["rows"].size());
    EXPECT_EQ((*page)["rows"][0][0]["truncated"], true);
    EXPECT_EQ((*page)["rows"][0][0]["bytes"], 3000);
}

TEST_F(ProjectSqliteEngine, QueryPagesRowsUnderItsLimits) {
    const fs::path db = shots();
    const auto page = query(db, "shots", {"note", "id"}, {{"scene", 2}}, 0, 2);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["columns"], json({"note", "id"}));
    EXPECT_EQ((*page)["rows"].size(), 2u);
    EXPECT_EQ((*page)["rows"][0][1], 3);
    EXPECT_EQ((*page)["truncated"], true);
    EXPECT_EQ((*page)["next_offset"], 2);
    EXPECT_EQ((*page)["revision"], *revision(db));

    const auto last = query(db, "shots", {"id"}, {{"scene", 2}}, 2, 1);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["rows"], json::parse("[[5]]"));
    EXPECT_EQ((*last)["truncated"], false);
    EXPECT_TRUE((*last)["next_offset"].is_null());

    const auto nulls = query(db, "shots", {"id"}, {{"note", nullptr}}, 0, {});
    ASSERT_TRUE(nulls);
    EXPECT_EQ((*nulls)["rows"], json::parse("[[2]]"));

    EXPECT_EQ(error_of(query(db, "shots", {}, {}, 0, 0)), "limit must be 1..100, offset at most 100000");
    EXPECT_EQ(error_of(query(db, "shots", {}, {}, 100001, 1)), "limit must be 1..100, offset at most 100000");
    EXPECT_EQ(error_of(query(db, "shots", {"Note"}, {}, 0, 1)), "unknown or excessive columns");
    EXPECT_EQ(error_of(query(db, "shots", {}, {{"Scene", 1}}, 0, 1)), "unknown column: Scene");
    EXPECT_EQ(error_of(query(db, "sqlite_master", {}, {}, 0, 1)), "Query returned no rows");
}

TEST_F(ProjectSqliteEngine, AHostileTableNameStaysAName) {
    const std::string hostile = "x\"; DROP TABLE t; --";
    const fs::path db = make("hostile.db",
                             "CREATE TABLE t (a); INSERT INTO t VALUES (1);"
                             "CREATE TABLE \"x\"\"; DROP TABLE t; --\" (\"a\"\"b\" TEXT);");
    const auto listed = inspect(db);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["tables"][1]["table"], hostile);

    const auto changed = mutate(db, (*listed)["revision"].get<std::string>(),
                                {Mutation{hostile, "insert", {{"a\"b", "--'; DROP TABLE t"}}, {}, 1}});
    ASSERT_TRUE(changed) << changed.error();
    const auto rows = query(db, hostile, {}, {{"a\"b", "--'; DROP TABLE t"}}, 0, {});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ((*rows)["rows"].size(), 1u);
    EXPECT_EQ(test::sqlite_cli(db, "SELECT a FROM t"), "1\n");
}

TEST_F(ProjectSqliteEngine, AWriterBetweenTheRevisionsFailsTheQuery) {
    const fs::path db = make("wal.db", "PRAGMA journal_mode=WAL; CREATE TABLE t (a); INSERT INTO t VALUES (1);");
    const auto plain = query(db, "t", {}, {}, 0, {});
    ASSERT_TRUE(plain) << plain.error();

    set_between_query_revisions([&] { test::sqlite_cli(db, "INSERT INTO t VALUES (2);"); });
    EXPECT_EQ(error_of(query(db, "t", {}, {}, 0, {})), "database changed during query; retry the read");
    set_between_query_revisions({});
    EXPECT_EQ(test::sqlite_cli(db, "SELECT count(*) FROM t"), "2\n");
}

TEST_F(ProjectSqliteEngine, ChangesCommitTogetherAtTheRevisionRead) {
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "WAL" : "rollback journal");
        const fs::path db = make(wal ? "w.db" : "r.db", std::string(wal ? "PRAGMA journal_mode=WAL;" : "") +
                                                             "CREATE TABLE s (id INTEGER PRIMARY KEY, scene, note);"
                                                             "INSERT INTO s (scene, note) VALUES (1,'a'),(2,'b'),(2,'c'),(2,'d');");
        const std::string read = (*inspect(db))["revision"];
        const auto done = mutate(db, read,
                                 {Mutation{"s", "insert", {{"scene", 3}, {"note", "new"}}, {}, 1},
                                  Mutation{"s", "update", {{"note", nullptr}}, {{"id", 1}}, 1},
                                  Mutation{"s", "delete", {}, {{"scene", 2}}, 3}});
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ((*done)["affected_rows"], json({1, 1, 3}));
        EXPECT_EQ((*done)["recovery"], "committed transaction; no editor Undo");
        EXPECT_EQ((*done)["committed"], true);
        EXPECT_TRUE((*done)["warning"].is_null());
        EXPECT_EQ((*done)["revision"], (*inspect(db))["revision"]);
        EXPECT_EQ(test::sqlite_cli(db, "SELECT id, scene, ifnull(note, 'NULL') FROM s ORDER BY id"),
                  "1|1|NULL\n5|3|new\n");

        // A stale revision changes nothing.
        EXPECT_EQ(error_of(mutate(db, read, {Mutation{"s", "delete", {}, {{"id", 1}}, 1}})),
                  "database changed; query again before proposing a transaction");
    }
}

TEST_F(ProjectSqliteEngine, AFailedListLeavesEveryRowAsItWas) {
    const fs::path db = shots();
    const std::string read = (*inspect(db))["revision"];
    const std::string before = *test::sqlite_cli(db, "SELECT * FROM shots");
    const struct {
        std::vector<Mutation> changes;
        std::string error;
    } cases[] = {
        {{Mutation{"shots", "delete", {}, {{"id", 1}}, 1}, Mutation{"shots", "update", {{"note", "z"}}, {{"scene", 2}}, 2}},
         "row conflict: expected 2, changed 3; transaction rolled back"},
        {{Mutation{"shots", "delete", {{"note", "x"}}, {{"id", 1}}, 1}}, std::string(kShapeText)},
        {{Mutation{"shots", "insert", {{"note", "x"}}, {}, 2}}, std::string(kShapeText)},
        {{Mutation{"shots", "upsert", {{"note", "x"}}, {}, 1}}, std::string(kShapeText)},
        {{Mutation{"shots", "delete", {}, {{"id", 1}}, 0}}, "expected_rows must be 1..100"},
        {{Mutation{"shots", "delete", {}, {{"id", 1}}, 1}, Mutation{"shots", "insert", {{"scene", nullptr}}, {}, 1}},
         "NOT NULL constraint failed: shots.scene"},
        {{Mutation{"shots", "delete", {}, {{"bogus", 1}}, 1}}, "unknown column: bogus"},
        {std::vector<Mutation>(21, Mutation{"shots", "delete", {}, {{"id", 1}}, 1}),
         "transaction must contain 1..20 mutations"},
        {{}, "transaction must contain 1..20 mutations"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(mutate(db, read, c.changes)), c.error);
    EXPECT_EQ(test::sqlite_cli(db, "SELECT * FROM shots"), before);
    EXPECT_EQ(*revision(db), read);
}

TEST_F(ProjectSqliteEngine, SchemasThatWouldChangeUnapprovedRowsAreRefused) {
    const fs::path triggered = make("trigger.db",
                                    "CREATE TABLE t (a); CREATE TABLE log (a); INSERT INTO t VALUES (1);"
                                    "CREATE TRIGGER copy AFTER DELETE ON t BEGIN INSERT INTO log VALUES (old.a); END;");
    EXPECT_EQ(error_of(mutate(triggered, *revision(triggered), {Mutation{"t", "delete", {}, {{"a", 1}}, 1}})),
              "database triggers require domain tools");

    const fs::path cascading = make("cascade.db",
                                    "CREATE TABLE p (id INTEGER PRIMARY KEY);"
                                    "CREATE TABLE c (pid REFERENCES p(id) ON DELETE CASCADE);"
                                    "INSERT INTO p VALUES (1); INSERT INTO c VALUES (1);");
    EXPECT_EQ(error_of(mutate(cascading, *revision(cascading), {Mutation{"p", "delete", {}, {{"id", 1}}, 1}})),
              "cascading foreign keys require domain tools; unapproved rows may change");

    // A plain key is enforced: the change fails and nothing stays.
    const fs::path keyed = make("keyed.db",
                                "CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (pid REFERENCES p(id));"
                                "INSERT INTO p VALUES (1); INSERT INTO c VALUES (1);");
    EXPECT_EQ(error_of(mutate(keyed, *revision(keyed), {Mutation{"p", "delete", {}, {{"id", 1}}, 1}})),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(test::sqlite_cli(keyed, "SELECT count(*) FROM p"), "1\n");

    // The content table behind a full-text index is read-only, so the index
    // cannot fall out of step with it.
    const fs::path fts = make("fts.db", "CREATE VIRTUAL TABLE notes USING fts5(body); INSERT INTO notes VALUES ('x');");
    const auto shadow = mutate(fts, *revision(fts), {Mutation{"notes_content", "delete", {}, {{"id", 1}}, 1}});
    ASSERT_FALSE(shadow);
    EXPECT_NE(shadow.error().find("may not be modified"), std::string::npos) << shadow.error();
    EXPECT_EQ(test::sqlite_cli(fts, "SELECT body FROM notes WHERE notes MATCH 'x'"), "x\n");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::project_sqlite
