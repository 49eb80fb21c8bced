#include "commands/update_lifecycle.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"
#include "launch_mode.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::update_lifecycle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SessionSnapshotLoad : public ::testing::Test {
protected:
    void SetUp() override {
        const char* previous = std::getenv("XDG_DATA_HOME");
        previous_ = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
        data_ = dir_.path() / "tavik";
        fs::create_directories(dir_.path() / "project" / ".tavik");
        fs::permissions(dir_.path(), fs::perms::owner_all);
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    void TearDown() override {
        if (previous_) {
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    void write_snapshot(const json& snapshot) {
        fs::create_directories(data_);
        fs::permissions(data_, fs::perms::owner_all);
        std::ofstream(data_ / "session.json") << snapshot.dump(2);
    }
    json snapshot(std::uint32_t schema, const fs::path& project) {
        return {{"schema_version", schema}, {"project_path", project.string()}, {"playhead_time", 12.5},
                {"agent_panel_open", true}, {"unknown_key", 1}};
    }
    std::string load(platform::AppHandle& app) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("load_session_snapshot", json::object(), "main", &app, r)));
        return ipc::testing::show(r.wait());
    }

    test::ScratchDir dir_{"snapshot"};
    std::optional<std::string> previous_;
    fs::path data_;
    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
};

TEST_F(SessionSnapshotLoad, AnswersAValidSnapshotWithEveryKeyInOrder) {
    write_snapshot(snapshot(1, dir_.path() / "project"));
    EXPECT_EQ(load(app_),
              "json:{\"schema_version\":1,\"project_path\":\"" + (dir_.path() / "project").string() +
                  "\",\"active_sequence_id\":null,\"active_sequence_name\":null,\"playhead_time\":12.5,"
                  "\"timeline_pixels_per_second\":null,\"timeline_scroll_x\":null,\"timeline_scroll_y\":null,"
                  "\"active_workspace_id\":null,\"source_media_id\":null,\"source_media_path\":null,"
                  "\"source_time\":null,\"source_in_point\":null,\"source_out_point\":null,"
                  "\"agent_panel_open\":true,\"agent_panel_expanded\":null}");
}

TEST_F(SessionSnapshotLoad, AnswersNullWheneverTheSnapshotMustNotBeRestored) {
    const fs::path project = dir_.path() / "project";
    const struct {
        const char* why;
        json snapshot;
    } cases[] = {
        {"another schema version", snapshot(2, project)},
        {"a project folder that is gone", snapshot(1, dir_.path() / "gone")},
        {"no playhead", json{{"schema_version", 1}, {"project_path", project.string()}}},
    };
    for (const auto& c : cases) {
        write_snapshot(c.snapshot);
        EXPECT_EQ(load(app_), "json:null") << c.why;
    }
    fs::remove(data_ / "session.json");
    EXPECT_EQ(load(app_), "json:null") << "no file";

    write_snapshot(snapshot(1, project));
    std::ofstream(data_ / "session-workspace.json") << "{}";
    EXPECT_EQ(load(app_), "json:null") << "a session-workspace checkpoint";
    fs::remove(data_ / "session-workspace.json");

    ipc::testing::FakeApp background;
    background.managed().manage(std::make_shared<launch_mode::LaunchMode>(true));
    EXPECT_EQ(load(background), "json:null") << "a background launch";
    EXPECT_NE(load(app_), "json:null");
}

TEST_F(SessionSnapshotLoad, ClearDeletesTheFile) {
    write_snapshot(snapshot(1, dir_.path() / "project"));
    ipc::testing::Recorder r;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("clear_session_snapshot", json::object(), "main", &app_, r)));
    EXPECT_EQ(ipc::testing::show(r.wait()), "json:null");
    EXPECT_FALSE(fs::exists(data_ / "session.json"));
}

}  // namespace
}  // namespace tavik::commands::update_lifecycle
