// The AI studio's small file commands through a dispatcher and a window
// session: which graph media are missing, extracted frames and pasted files
// landing in the project's media folder under safe names.

#include "commands/ai_studio_media/ai_studio_media_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "persistence/dirs.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::ai_studio_media {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class StudioFilesCommands : public ::testing::Test {
protected:
    void SetUp() override {
        const auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        state::manage_project_sessions(app_.managed(), sessions_);
        root_ = dir_.path() / "Film";
        fs::create_directories(root_ / ".tavik");
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(sessions_->main()->state(), (root_ / ".tavik" / "project.tavik").string()));
    }

    std::string call(std::string command, json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string answered(const json& value) { return "json:" + value.dump(); }

    fs::path media() const { return root_ / ".tavik" / "ai-studio" / "media"; }
    fs::path write_file(const fs::path& path, const std::string& bytes) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    test::ScratchDir dir_{"ai-studio-files"};
    fs::path root_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(StudioFilesCommands, MissingPathsSkipUrlsAndKeepTheirOrderAcrossChunks) {
    const std::string gone = (dir_.path() / "gone.png").string();
    EXPECT_EQ(call("missing_media_paths", {{"paths", {"", "blob:x", gone, "https://cdn/x.png"}}}),
              answered(json::array({gone})));
    // 130 paths: chunks of 64, 64 and 2; the missing ones answer in order.
    std::vector<std::string> paths;
    std::vector<std::string> missing;
    for (int i = 0; i < 130; ++i) {
        const fs::path path = dir_.path() / "many" / ("f" + std::to_string(i));
        if (i % 50 == 49) {
            missing.push_back(path.string());
        } else {
            write_file(path, "x");
        }
        paths.push_back(path.string());
    }
    paths.push_back(missing.front());  // named twice: answered twice
    missing.push_back(missing.front());
    EXPECT_EQ(call("missing_media_paths", {{"paths", paths}}), answered(missing));
    EXPECT_EQ(call("missing_media_paths", {{"paths", json::array()}}), "json:[]");
}

TEST_F(StudioFilesCommands, AnExtractedFrameIsMovedUnderItsNodeIdMadeSafe) {
    struct Case {
        const char* node_id;
        const char* file_name;
    };
    const std::vector<Case> cases{{"node/1 \xC3\xA9", "node_1__.png"}, {"", ".png"}, {"n.1-a_b", "n.1-a_b.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node_id);
        const fs::path temp = write_file(dir_.path() / "tmp" / "frame.png", std::string("png:") + c.node_id);
        const fs::path expected = media() / "frames" / c.file_name;
        EXPECT_EQ(call("move_extracted_frame_to_project", {{"tempPngPath", temp.string()}, {"frameNodeId", c.node_id}}),
                  answered(expected.string()));
        EXPECT_EQ(read_file(expected), std::string("png:") + c.node_id);
        EXPECT_FALSE(fs::exists(temp));
    }
    // A second frame of the same node replaces the first.
    const fs::path again = write_file(dir_.path() / "tmp" / "frame.png", "second");
    EXPECT_TRUE(call("move_extracted_frame_to_project", {{"tempPngPath", again.string()}, {"frameNodeId", ""}})
                    .starts_with("json:"));
    EXPECT_EQ(read_file(media() / "frames" / ".png"), "second");

    const std::string gone = (dir_.path() / "tmp" / "none.png").string();
    const std::string refused =
        call("move_extracted_frame_to_project", {{"tempPngPath", gone}, {"frameNodeId", "n"}});
    EXPECT_NE(refused.find("frame source not found: " + gone), std::string::npos) << refused;
}

TEST_F(StudioFilesCommands, APastedFileIsStoredUnderItsNameMadeSafe) {
    const auto paste = [&](const std::string& name, const std::string& base64) {
        return call("save_clipboard_file", {{"fileName", name}, {"base64Bytes", base64}});
    };
    EXPECT_EQ(paste("  ../notes.txt ", "bm90ZXM="), answered((media() / "sources" / "_notes.txt").string()));
    EXPECT_EQ(read_file(media() / "sources" / "_notes.txt"), "notes");
    ASSERT_TRUE(paste("a.png", "b25l").starts_with("json:"));
    ASSERT_TRUE(paste("a.png", "dHdv").starts_with("json:"));
    EXPECT_EQ(read_file(media() / "sources" / "a.png"), "two") << "a second paste replaces the first";

    const std::string dots = paste("...", "eA==");
    EXPECT_NE(dots.find("unusable clipboard file name: ..."), std::string::npos) << dots;
    const std::string empty = call("save_clipboard_file", {{"fileName", "e.png"}, {"base64Bytes", ""}});
    EXPECT_NE(empty.find("clipboard payload is empty"), std::string::npos) << empty;
    const std::string not_base64 = call("save_clipboard_file", {{"fileName", "e.png"}, {"base64Bytes", "@@@@"}});
    EXPECT_NE(not_base64.find("clipboard payload is not base64: "), std::string::npos) << not_base64;
    EXPECT_FALSE(fs::exists(media() / "sources" / "e.png"));
}

TEST_F(StudioFilesCommands, AWriterWaitsForTheWorkspaceLockThenGivesUp) {
    auto held = project::acquire_workspace_lifecycle_lock(root_);
    ASSERT_TRUE(held);
    const std::string answer = call("save_clipboard_file", {{"fileName", "a.png"}, {"base64Bytes", "eA=="}});
    EXPECT_NE(answer.find("This Tavik process is updating this project. Wait for the current operation to finish, "
                          "then try again."),
              std::string::npos)
        << answer;
    EXPECT_FALSE(fs::exists(media() / "sources" / "a.png"));
}

TEST_F(StudioFilesCommands, AnUnsavedProjectHasNoMediaFolder) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path.reset();
    }(sessions_->main()->state()));
    const std::string answer = call("save_clipboard_file", {{"fileName", "a.png"}, {"base64Bytes", "eA=="}});
    EXPECT_NE(answer.find("project must be saved before AI Studio graph persistence"), std::string::npos) << answer;
}

}  // namespace
}  // namespace tavik::commands::ai_studio_media
