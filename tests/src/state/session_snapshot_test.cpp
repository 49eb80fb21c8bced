#include "state/session_snapshot.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/session_snapshot_json.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::state::session_snapshot {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class SessionSnapshotFile : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project_ / ".tavik");
        std::ofstream(project_ / ".tavik" / "project.tavik") << "";
        fs::create_directories(project_ / "media");
    }
    void write(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
    fs::path file() const { return scratch_.path() / "session.json"; }

    test::ScratchDir scratch_{"session-snapshot"};
    fs::path project_ = scratch_.path() / "Cut";
};

// The key of every session file: a project by its root folder, anything
// else only trimmed of trailing slashes.
TEST_F(SessionSnapshotFile, OpenPathKeysAProjectByItsRootFolder) {
    const std::string root = project_.string();
    const struct {
        std::string given;
        std::string key;
    } cases[] = {
        {root + "/.tavik/project.tavik", root},
        {root + "/.tavik", root},
        {root + "/.tavik/", root},
        {root, root},
        {root + "///", root},
        {root + "/media/", root + "/media"},
        {root + "/.tavik/project.tavik/", root},
        {"/no/such/place//", "/no/such/place"},
        {"///", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(open_path(c.given), c.key) << c.given;
}

// What a load accepts; whatever it refuses stays on disk untouched.
TEST_F(SessionSnapshotFile, LoadIgnoresRecordsThatCannotBeRestored) {
    const std::string good = Json{{"schema_version", 1}, {"project_path", project_.string()}, {"playhead_time", 1}}.dump();
    const struct {
        std::string name;
        std::string text;
        bool loads;
    } cases[] = {
        {"valid", good, true},
        {"valid with trailing blanks", good + " \n", true},
        {"trailing text", good + " x", false},
        {"no playhead", Json{{"schema_version", 1}, {"project_path", project_.string()}}.dump(), false},
        {"schema 2", Json{{"schema_version", 2}, {"project_path", project_.string()}, {"playhead_time", 1}}.dump(),
         false},
        {"deleted project",
         Json{{"schema_version", 1}, {"project_path", (scratch_.path() / "gone").string()}, {"playhead_time", 1}}.dump(),
         false},
        {"duplicate key", R"({"schema_version":1,"schema_version":1,"project_path":"/","playhead_time":1})", false},
        {"wrong type", R"({"schema_version":"1","project_path":"/","playhead_time":1})", false},
    };
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_EQ(load_at(file()).has_value(), c.loads) << c.name;
        std::ifstream in(file(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << c.name;
    }
    EXPECT_FALSE(load_at(scratch_.path() / "absent.json"));
}

// Every key is written, absent values as null, and the record reads back
// equal.
TEST_F(SessionSnapshotFile, AllOptionalValuesAbsentWriteThirteenNulls) {
    SessionSnapshot snapshot;
    snapshot.project_path = project_.string();
    auto text = tavik::json::to_pretty_text(snapshot);
    ASSERT_TRUE(text);
    write(*text);
    EXPECT_EQ(test::shell_output("jq -c '[(keys_unsorted | length), ([.[] | select(. == null)] | length)]' " +
                                 test::shell_quote(file().string())),
              "[16,13]\n");
    auto back = load_at(file());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, snapshot);
}

TEST_F(SessionSnapshotFile, ClearingTwiceIsSilent) {
    write("{}");
    clear_at(file());
    EXPECT_FALSE(fs::exists(file()));
    clear_at(file());
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace tavik::state::session_snapshot
