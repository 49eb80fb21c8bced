// Opening the repository: the private files it makes, the lock file other
// processes can hold, the restore of a missing database, the retries on a
// database another process is writing, and the recovery of a catalogue that
// failed at start-up.

#include "state/local_project_catalog.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "src/ipc/ipc_test_support.hpp"
#include "state/local_project_repository/compaction.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "support/sqlite_cli.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::state {
namespace {

namespace fs = std::filesystem;
using local_project_repository::initialize_sqlite;
using test::shell_quote;
using test::sqlite_cli;

unsigned mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool wait_for(const fs::path& file) {
    for (int i = 0; i < 400 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return fs::exists(file);
}

// A small sound database with one marker row, made by sqlite3 itself.
void make_database(const fs::path& file, const std::string& marker) {
    ASSERT_EQ(sqlite_cli(file, "CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('" + marker + "');"), "");
}

// The marker row of the database, or "<none>" for a newly created one.
std::string marker_of(const fs::path& db) {
    auto out = sqlite_cli(db, "SELECT v FROM marker;").value_or("");
    return out.find("no such table: marker") != std::string::npos ? "<none>" : out;
}

TEST(RepositoryOpening, FirstStartMakesPrivateFiles) {
    test::ScratchDir scratch("open-modes");
    const auto dir = scratch.path() / "deep" / "data";
    auto catalog = LocalProjectCatalog::initialize(dir);
    ASSERT_TRUE(catalog.available()) << catalog.repository().error();
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "projects.sqlite3"), 0600u);
    EXPECT_EQ(mode_of(dir / "projects.sqlite3.maintenance.lock"), 0600u);
    EXPECT_EQ(fs::file_size(dir / "projects.sqlite3.maintenance.lock"), 0u);
}

TEST(RepositoryOpening, SharedFolderIsRefused) {
    test::ScratchDir scratch("open-shared");
    const auto dir = scratch.path() / "data";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all, fs::perm_options::replace);
    auto catalog = LocalProjectCatalog::initialize(dir);
    ASSERT_FALSE(catalog.available());
    EXPECT_TRUE(catalog.repository().error().starts_with("invalid project location: cannot create app data directory " +
                                                         dir.string() + ": "))
        << catalog.repository().error();
    EXPECT_FALSE(fs::exists(dir / "projects.sqlite3"));
}

TEST(RepositoryOpening, MissingDatabaseIsRestoredFromASoundCandidate) {
    const struct {
        const char* name;
        bool compacting;       // present
        bool compacting_sound;  // a database, or half-written bytes
        bool backup;
        const char* expected;  // the marker of the database that opens
        bool compacting_stays;
        bool backup_stays;
    } rows[] = {
        {"compacting only", true, true, false, "compacting", false, false},
        {"compacting wins", true, true, true, "compacting", false, true},
        {"backup only", false, false, true, "backup", false, false},
        {"half-written compaction skipped", true, false, true, "backup", true, false},
        {"half-written compaction alone", true, false, false, "<none>", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScratchDir scratch("open-restore");
        const auto dir = scratch.path();
        const auto db = dir / "projects.sqlite3";
        if (row.compacting) {
            if (row.compacting_sound) {
                make_database(dir / "projects.sqlite3.compacting", "compacting");
            } else {
                std::ofstream(dir / "projects.sqlite3.compacting") << "SQLite format 3" << std::string(600, '\x7f');
            }
        }
        if (row.backup) make_database(dir / "projects.sqlite3.pre-compaction.bak", "backup");
        auto catalog = LocalProjectCatalog::initialize(dir);
        ASSERT_TRUE(catalog.available()) << catalog.repository().error();
        EXPECT_EQ(marker_of(db), std::string(row.expected) == "<none>" ? "<none>" : std::string(row.expected) + "\n");
        EXPECT_EQ(fs::exists(dir / "projects.sqlite3.compacting"), row.compacting_stays);
        EXPECT_EQ(fs::exists(dir / "projects.sqlite3.pre-compaction.bak"), row.backup_stays);
        EXPECT_EQ(sqlite_cli(db, "SELECT max(version) FROM schema_migrations;"), "20\n");
    }
}

TEST(RepositoryOpening, WaitsForAnExclusiveHolderOfTheLockFile) {
    test::ScratchDir scratch("open-flock");
    const auto dir = scratch.path();
    const auto lock = dir / "projects.sqlite3.maintenance.lock";
    const auto held = dir / "held";
    const auto released = dir / "released";
    ASSERT_TRUE(test::shell_output("(flock -x " + shell_quote(lock.string()) + " sh -c 'touch " +
                                   shell_quote(held.string()) + "; sleep 0.5; touch " + shell_quote(released.string()) +
                                   "' &) >/dev/null 2>&1"));
    ASSERT_TRUE(wait_for(held));
    auto repo = initialize_sqlite(dir);
    ASSERT_TRUE(repo) << repo.error().to_string();
    // The opening got the lock only after the holder had let it go.
    EXPECT_TRUE(fs::exists(released));
}

TEST(RepositoryOpening, BusyDatabaseIsRetriedThreeTimes) {
    test::ScratchDir scratch("open-busy");
    const auto dir = scratch.path();
    const auto db = dir / "projects.sqlite3";
    ASSERT_TRUE(initialize_sqlite(dir));
    const auto ready = dir / "ready";
    const auto stop = dir / "stop";
    const auto done = dir / "done";
    // Another process holds the write lock until told to stop, or until its
    // folder is gone: it must never outlive the test.
    const std::string script = "BEGIN IMMEDIATE;\nINSERT INTO schema_migrations VALUES (99, 't');\n.shell touch " +
                               shell_quote(ready.string()) + "\n.shell while [ ! -e " + shell_quote(stop.string()) +
                               " ] && [ -d " + shell_quote(dir.string()) + " ]; do sleep 0.05; done\nROLLBACK;\n.shell touch " +
                               shell_quote(done.string()) + "\n";
    ASSERT_TRUE(test::shell_output("(printf %s " + shell_quote(script) + " | sqlite3 " + shell_quote(db.string()) +
                                   " &) >/dev/null 2>&1"));
    ASSERT_TRUE(wait_for(ready));
    log::Capture capture;
    LocalProjectCatalog::OpenSettings quick;
    quick.connection.busy_timeout = std::chrono::milliseconds(50);
    quick.retry_pause = std::chrono::milliseconds(10);
    auto catalog = LocalProjectCatalog::initialize(dir, quick);
    { std::ofstream(stop) << ""; }
    EXPECT_TRUE(wait_for(done));
    ASSERT_FALSE(catalog.available());
    EXPECT_EQ(catalog.repository().error(), "SQLite project repository failed: database is locked");
    auto warnings = capture.with_message("project catalog open hit a transient lock; retrying");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].field("attempt"), "0");
    EXPECT_EQ(warnings[1].field("attempt"), "1");
    EXPECT_EQ(warnings[1].field("error"), "SQLite project repository failed: database is locked");
}

TEST(RepositoryCatalog, RecoversOnceAfterAFailedStart) {
    ipc::testing::FakeApp app;
    ASSERT_TRUE(app.managed().manage(
        std::make_shared<LocalProjectCatalogSlot>(LocalProjectCatalog::unavailable("disk was away"))));
    log::Capture capture;
    auto first = LocalProjectCatalog::for_app(app);
    ASSERT_TRUE(first.available()) << first.repository().error();
    auto second = LocalProjectCatalog::for_app(app);
    // One recovered repository, shared by every later caller.
    EXPECT_EQ(first.repository().value(), second.repository().value());
    EXPECT_EQ(capture.with_message("project catalog recovered after failed boot open").size(), 1u);
    EXPECT_TRUE(app.managed().get<LocalProjectCatalogSlot>()->current().available());
}

TEST(RepositoryCatalog, UnavailableCarriesItsReason) {
    auto catalog = LocalProjectCatalog::unavailable("invalid project location: read-only");
    EXPECT_FALSE(catalog.available());
    EXPECT_EQ(catalog.repository().error(), "invalid project location: read-only");
}

}  // namespace
}  // namespace tavik::state
