// The timeline-extend list through the dispatcher: stored byte for byte in
// the open project, bounded, refused for another project, never written
// when refused.

#include "commands/timeline_extend_jobs.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::timeline_extend_jobs {
namespace {

namespace fs = std::filesystem;

class TimelineExtendJobs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path() / "Cut";
        fs::create_directories(root_ / ".tavik");
        fs::create_directories(dir_.path() / "Other" / ".tavik");
        fs::create_directory_symlink(root_, dir_.path() / "link");
        state_ = state::app::AppState::create(types::ProjectState{}, 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        open((root_ / ".tavik" / "project.tavik").string());
        ASSERT_TRUE(register_commands(dispatcher_));
    }

    // The window's document now has this entry file (none: an untitled one).
    void open(std::optional<std::string> entry) {
        runtime::block_on([](std::shared_ptr<state::app::AppState> state,
                             std::optional<std::string> path) -> runtime::Task<void> {
            auto project = co_await state->project.project.write();
            project->project_info.file_path = std::move(path);
        }(state_, std::move(entry)));
    }

    std::string call(const std::string& command, const nlohmann::json& args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string write(const std::string& content, const fs::path& expected) {
        return call("write_timeline_extend_jobs", {{"content", content}, {"expectedProjectRoot", expected.string()}});
    }
    std::string read(const fs::path& expected) {
        return call("read_timeline_extend_jobs", {{"expectedProjectRoot", expected.string()}});
    }
    static std::string rejected(const std::string& reason) {
        return "error:" + TavikError::edit_rejected(reason).to_json().dump();
    }
    fs::path jobs() const { return root_ / ".tavik" / "timeline" / "timeline-extends.json"; }

    test::ScratchDir dir_{"extend-jobs"};
    fs::path root_;
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(TimelineExtendJobs, StoresTheTextByteForByteAndReadsItBack) {
    EXPECT_EQ(read(root_), "json:null");  // nothing stored yet
    const std::string list = "[ {\"id\": \"a\",\n  \"frames\": [1, 2]} ]\n";
    ASSERT_EQ(write(list, root_), "json:null");
    EXPECT_EQ(test::read_text(jobs()), list);
    EXPECT_EQ(read(root_), "json:" + nlohmann::json(list).dump());

    // A trailing separator or a link to the open project names the same
    // project.
    ASSERT_EQ(write("[]", root_.string() + "/"), "json:null");
    EXPECT_EQ(read(dir_.path() / "link"), "json:\"[]\"");
    ASSERT_EQ(write("{}", dir_.path() / "link"), "json:null");
    EXPECT_EQ(test::read_text(jobs()), "{}");
}

TEST_F(TimelineExtendJobs, RefusesWithoutTouchingTheStoredList) {
    ASSERT_EQ(write("[1]", root_), "json:null");

    // The size limit counts bytes: exactly the limit is stored.
    std::string at_limit = "\"" + std::string(kMaxListBytes - 2, 'x') + "\"";
    ASSERT_EQ(at_limit.size(), kMaxListBytes);
    const std::string over = at_limit + " ";
    EXPECT_EQ(write(over, root_), rejected("timeline extend list is too large"));

    const std::string bad = write("[1,", root_);
    EXPECT_TRUE(bad.starts_with(R"(error:{"code":"EditRejected","details":"timeline extend list is not JSON: )"))
        << bad;
    EXPECT_EQ(write("[2]", dir_.path() / "Other"), rejected("project changed while saving a timeline extend"));
    const std::string missing = write("[2]", dir_.path() / "Gone");
    EXPECT_TRUE(missing.starts_with(R"(error:{"code":"Io")")) << missing;
    EXPECT_EQ(test::read_text(jobs()), "[1]");
    EXPECT_EQ(read(dir_.path() / "Other"), rejected("project changed while saving a timeline extend"));

    ASSERT_EQ(write(at_limit, root_), "json:null");
    EXPECT_EQ(fs::file_size(jobs()), kMaxListBytes);
}

TEST_F(TimelineExtendJobs, WithoutAProjectReadsNothingAndWritesNothing) {
    open(std::nullopt);
    EXPECT_EQ(read(root_), "json:null");
    EXPECT_EQ(write("[]", root_), rejected("no project is open"));
    // A document path that is no project entry is no project either.
    open((root_ / "cut.tavik").string());
    EXPECT_EQ(write("[]", root_), rejected("no project is open"));
    EXPECT_FALSE(fs::exists(jobs()));
}

TEST_F(TimelineExtendJobs, AStoredFileThatIsNotUtf8IsAnIoError) {
    fs::create_directories(jobs().parent_path());
    std::ofstream(jobs(), std::ios::binary) << "[\"\xff\"]";
    const std::string got = read(root_);
    EXPECT_TRUE(got.starts_with(R"(error:{"code":"Io")")) << got;
}

}  // namespace
}  // namespace tavik::commands::timeline_extend_jobs
