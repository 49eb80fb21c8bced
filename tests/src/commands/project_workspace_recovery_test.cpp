// Workspace recovery copies through the dispatcher: written under the
// window's project with private folders, replaced, listed newest first
// (files that are not snapshots skipped), cleared; refusals (ids that would
// leave the folder, unknown authority, non-object document, the size limit
// measured on the compact record) write nothing.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_workspace_recovery.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_workspace_recovery {
namespace {

using nlohmann::json;

const std::string kRecoveryProject = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

TEST(WorkspaceRecoverySavedAt, OffsetAndOnlyTheFractionDigitsNeeded) {
    using namespace std::chrono;
    const auto base = sys_seconds(seconds(1'800'000'000));
    struct Case {
        nanoseconds extra;
        std::string text;
    };
    const std::vector<Case> cases = {
        {nanoseconds(0), "2027-01-15T08:00:00+00:00"},
        {milliseconds(120), "2027-01-15T08:00:00.120+00:00"},
        {microseconds(120'001), "2027-01-15T08:00:00.120001+00:00"},
        {nanoseconds(1), "2027-01-15T08:00:00.000000001+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(saved_at_text(base + c.extra), c.text);
}

TEST(WorkspaceRecoveryPaths, ComponentsAreSafeIdsCheckedWorkspaceFirst) {
    const std::filesystem::path root = "/r";
    for (const std::string bad : {"a.b", "a/b", "a b", "\xc3\xa9", "..", "../x"}) {
        EXPECT_EQ(snapshot_path(root, kRecoveryProject, bad).error(), "Workspace ID contains unsafe path characters")
            << bad;
    }
    EXPECT_EQ(snapshot_path(root, kRecoveryProject, "").error(), "Workspace ID must be 1-128 characters");
    EXPECT_EQ(snapshot_path(root, kRecoveryProject, std::string(129, 'a')).error(),
              "Workspace ID must be 1-128 characters");
    EXPECT_EQ(snapshot_path(root, "p/q", "").error(), "Workspace ID must be 1-128 characters");
    EXPECT_EQ(snapshot_path(root, "p/q", "ws").error(), "Project ID contains unsafe path characters");
    EXPECT_EQ(*snapshot_path(root, kRecoveryProject, std::string(128, 'a')),
              root / kRecoveryProject / (std::string(128, 'a') + ".json"));
}

TEST(WorkspaceRecoveryRecord, SizeIsMeasuredOnTheCompactRecord) {
    WorkspaceRecoverySnapshot snapshot{kRecoveryProject, "ws", "private-local", 0, "2027-01-15T08:00:00+00:00",
                                       json{{"s", ""}}};
    const std::size_t overhead = checked_compact_record(snapshot)->size();
    snapshot.document["s"] = std::string(kMaxSnapshotBytes - overhead, 'x');
    auto exact = checked_compact_record(snapshot);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), kMaxSnapshotBytes);
    snapshot.document["s"].get_ref<std::string&>().push_back('x');
    EXPECT_EQ(checked_compact_record(snapshot).error(),
              "Workspace recovery snapshot is too large: " + std::to_string(kMaxSnapshotBytes + 1) + " bytes");
}

TEST(WorkspaceRecoveryRecord, ArgumentReadingRefusesBadRevisionsAndRepeatsButIgnoresUnknownKeys) {
    const json base = {{"expectedProjectId", kRecoveryProject},
                       {"workspaceId", "ws"},
                       {"authority", "team-remote"},
                       {"expectedRevision", 0},
                       {"document", json::object()}};
    for (const json& revision : {json(-1), json(1.5), json("1")}) {
        json bad = base;
        bad["expectedRevision"] = revision;
        EXPECT_FALSE(tavik::json::from_value<WriteWorkspaceRecoveryRequest>(bad)) << revision;
    }
    json missing = base;
    missing.erase("document");
    EXPECT_FALSE(tavik::json::from_value<WriteWorkspaceRecoveryRequest>(missing));
    EXPECT_FALSE(tavik::json::from_text<WriteWorkspaceRecoveryRequest>(
        R"({"expectedProjectId":"p","workspaceId":"a","workspaceId":"b","authority":"team-remote","expectedRevision":0,"document":{}})"));
    json extra = base;
    extra["note"] = "kept out";
    extra["expectedRevision"] = 18446744073709551615ull;
    auto read = tavik::json::from_value<WriteWorkspaceRecoveryRequest>(extra);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->expected_revision, 18446744073709551615ull);
    auto positional = tavik::json::from_value<WriteWorkspaceRecoveryRequest>(
        json::array({kRecoveryProject, "ws", "private-local", 3, json::object()}));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->expected_revision, 3u);
}

class WorkspaceRecoveryCommands : public testing::ServerCommandFixture {
protected:
    void SetUp() override {
        start(&register_commands);
        state::manage_project_sessions(app_.managed(), sessions_);
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await window_->project.project_id.write();
            *slot = types::project_model::ProjectId::parse(kRecoveryProject).value();
        }());
    }
    std::filesystem::path folder() const { return scratch_.path() / "data" / "tavik" / "workspace-recovery"; }
    std::string write(const std::string& workspace, json document = json{{"pages", json::array()}},
                      const std::string& authority = "private-local", const std::string& project = kRecoveryProject,
                      json revision = 7) {
        return call("project_workspace_recovery_write",
                    {{"request",
                      {{"expectedProjectId", project},
                       {"workspaceId", workspace},
                       {"authority", authority},
                       {"expectedRevision", std::move(revision)},
                       {"document", std::move(document)}}}});
    }
    json listed(const std::string& project = kRecoveryProject) {
        const std::string shown = call("project_workspace_recovery_list", {{"expectedProjectId", project}});
        EXPECT_EQ(shown.rfind("json:", 0), 0u) << shown;
        return shown.rfind("json:", 0) == 0 ? json::parse(shown.substr(5)) : json();
    }

    std::shared_ptr<state::app::AppState> window_ = state::app::testing::make_main_state("Recovery");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(window_);
};

TEST_F(WorkspaceRecoveryCommands, WriteReplaceListAndClear) {
    EXPECT_EQ(listed(), json::array());
    EXPECT_EQ(write("ws-a", json::object()), "json:null");
    // Private folders: the copies hold the user's work.
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder() / kRecoveryProject).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Indented on disk, in the record's key order.
    std::ifstream in(folder() / kRecoveryProject / "ws-a.json");
    const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk.rfind("{\n  \"projectId\": \"" + kRecoveryProject + "\",\n  \"workspaceId\": \"ws-a\"", 0), 0u)
        << on_disk;

    EXPECT_EQ(write("ws-a", json{{"second", true}}, "team-remote"), "json:null");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The window's project in lower case, whatever case the page used.
    std::string upper = kRecoveryProject;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(write("ws-b", json::object(), "private-local", upper, 0), "json:null");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(write("ws-c", json::object(), "private-local", kRecoveryProject, 18446744073709551615ull), "json:null");

    const json all = listed(upper);
    ASSERT_EQ(all.size(), 3u) << all.dump();
    EXPECT_EQ(all[0]["workspaceId"], "ws-c");
    EXPECT_EQ(all[0]["expectedRevision"], 18446744073709551615ull);
    EXPECT_EQ(all[1]["workspaceId"], "ws-b");
    EXPECT_EQ(all[1]["projectId"], kRecoveryProject);
    EXPECT_EQ(all[2]["workspaceId"], "ws-a");
    EXPECT_EQ(all[2]["authority"], "team-remote");
    EXPECT_EQ(all[2]["document"], json({{"second", true}}));
    const std::string saved_at = all[0]["savedAt"];
    EXPECT_EQ(saved_at.substr(saved_at.size() - 6), "+00:00");

    EXPECT_EQ(call("project_workspace_recovery_clear", {{"expectedProjectId", kRecoveryProject}, {"workspaceId", "ws-b"}}),
              "json:null");
    EXPECT_EQ(call("project_workspace_recovery_clear", {{"expectedProjectId", kRecoveryProject}, {"workspaceId", "ws-b"}}),
              "json:null");
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_TRUE(std::filesystem::is_directory(folder() / kRecoveryProject));
}

TEST_F(WorkspaceRecoveryCommands, FilesThatAreNotSnapshotsAreSkipped) {
    EXPECT_EQ(write("ws-a"), "json:null");
    const auto dir = folder() / kRecoveryProject;
    for (const std::string name : {"notes.txt", "a.JSON", "a.json.tmp.x", "b.json", "noext"}) {
        std::ofstream(dir / name) << "";
    }
    std::ofstream(dir / "c.json") << R"({"projectId":"x","workspaceId":"c","authority":"team-remote","expectedRevision":1,"savedAt":"9999","document":{},"extra":1})";
    const json all = listed();
    ASSERT_EQ(all.size(), 2u) << all.dump();
    EXPECT_EQ(all[0]["workspaceId"], "c");
    EXPECT_EQ(all[1]["workspaceId"], "ws-a");
}

TEST_F(WorkspaceRecoveryCommands, RefusalsWriteNothing) {
    EXPECT_EQ(write("a/b"), error("Workspace ID contains unsafe path characters"));
    EXPECT_EQ(write(".."), error("Workspace ID contains unsafe path characters"));
    EXPECT_EQ(write(""), error("Workspace ID must be 1-128 characters"));
    EXPECT_EQ(write("ws", json::object(), "Team-Remote"),
              error("Workspace recovery authority is unsupported: Team-Remote"));
    for (const json& document : {json::array(), json("text"), json(nullptr)}) {
        EXPECT_EQ(write("ws", document), error("Workspace recovery document must be an object"));
    }
    EXPECT_EQ(write("ws", json{{"s", std::string(kMaxSnapshotBytes, 'x')}}).rfind(
                  error("Workspace recovery snapshot is too large: ").substr(0, 40), 0),
              0u);
    EXPECT_EQ(write("ws", json::object(), "private-local", "not-a-project"), error("expected Project ID is invalid"));
    EXPECT_EQ(write("ws", json::object(), "private-local", "cccccccc-cccc-4ccc-8ccc-cccccccccccc"),
              error("active Project changed while the Workspace request was running"));
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_EQ(write("ws", json::object(), "private-local", kRecoveryProject, -1).rfind("error:", 0), 0u);
    EXPECT_EQ(call("project_workspace_recovery_clear", {{"expectedProjectId", kRecoveryProject}, {"workspaceId", "../x"}}),
              error("Workspace ID contains unsafe path characters"));
}

}  // namespace
}  // namespace tavik::commands::project_workspace_recovery
