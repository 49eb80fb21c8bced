// Chat media copied into the project and deleted again, through the
// dispatcher, on a project folder of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agent/agent_chat_media.hpp"
#include "commands/agent_chat_attachments.hpp"
#include "commands/agent_chat_media_copy.hpp"
#include "commands/chat_frame_stage.hpp"
#include "commands/agent_chat_media_lifecycle.hpp"
#include "generation/v2v_mlt.hpp"
#include "ipc/dispatch.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_command.hpp"
#include "support/scratch_dir.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_path.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class ChatMediaFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / ".tavik");
        root_ = fs::canonical(root_);
        auto project = state::app::testing::project_named("Chat");
        project.project_info.file_path = types::WorkspaceEntryPath::from_root(root_.string()).entry_path();
        state_ = std::make_shared<state::app::AppState>(
            std::move(project), state::app::DEFAULT_UNDO_LIMIT,
            std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
                std::in_place, "mlt_frame_cache", scratch_.path() / "frames", 1ULL << 20, 1ULL << 20));
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            auto slot = co_await s.project.project_id.write();
            *slot = types::project_model::ProjectId::random();
        }(*state_));
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        ASSERT_TRUE(agent_chat_media_copy::register_commands(dispatcher_));
        ASSERT_TRUE(agent_chat_media_lifecycle::register_commands(dispatcher_));
        ASSERT_TRUE(agent_chat_attachments::register_commands(dispatcher_));
        ASSERT_TRUE(chat_frame_stage::register_commands(dispatcher_));
        auto client = server::TavikServerClient::create(server::ServerConfig{"http://127.0.0.1:9", ""});
        ASSERT_TRUE(client);
        ASSERT_TRUE(app_.managed().manage(std::make_shared<server::TavikServerClient>(std::move(*client))));
        synced_ = *agent_chat_media::synced_chat_media_root();
    }

    std::string call(std::string command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string copy(const std::string& command, const fs::path& source, const fs::path& expected) {
        return call(command, {{"filePath", source.string()}, {"expectedProjectRoot", expected.string()}});
    }
    static std::string path_answer(const fs::path& path) { return "json:" + json(path.string()).dump(); }
    std::string rejected(const std::string& reason) {
        return "error:" + json({{"code", "EditRejected"}, {"details", reason}}).dump();
    }

    test::ScratchDir scratch_{"chat-media-files"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (scratch_.path() / "cache").string()};
    fs::path root_ = scratch_.path() / "project";
    fs::path synced_;
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ChatMediaFiles, CopiesAreNamedByContentAndMadeOnce) {
    write_bytes(root_ / "shots" / "a.PNG", "same bytes");
    write_bytes(root_ / "other" / "b.PNG", "same bytes");
    const fs::path folder = root_ / ".tavik" / "agent" / "chat-media";
    const auto b3sum = test::shell_output("b3sum --no-names " + test::shell_quote((root_ / "shots" / "a.PNG").string()));
    ASSERT_TRUE(b3sum);
    const fs::path expected = folder / (b3sum->substr(0, 16) + ".PNG");
    EXPECT_EQ(copy("copy_into_agent_chat_media", root_ / "shots" / "a.PNG", root_), path_answer(expected));
    EXPECT_EQ(copy("copy_into_agent_chat_media", root_ / "other" / "b.PNG", root_), path_answer(expected));
    EXPECT_EQ(copy("copy_into_agent_chat_media", expected, root_), path_answer(expected)) << "already there";
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);

    for (const auto& [name, ext] : std::vector<std::pair<std::string, std::string>>{
             {"x.a-b", "bin"}, {"noext", "bin"}, {"x." + std::string(17, 'e'), "bin"}, {"x.Mov", "Mov"}}) {
        write_bytes(root_ / name, name);
        EXPECT_EQ(copy("copy_into_ai_studio_results", root_ / name, root_),
                  path_answer(root_ / ".tavik" / "ai-studio" / "media" / "results" /
                              (utils::blake3_hex(name).substr(0, 16) + "." + ext)))
            << name;
    }
}

TEST_F(ChatMediaFiles, OnlyFilesTheChatCouldShowAreCopied) {
    const std::string refused = rejected("a chat asset is copied from inside the project");
    write_bytes(root_ / ".tavik" / "project.tavik", "{}");
    EXPECT_EQ(copy("copy_into_agent_chat_media", root_ / ".tavik" / "project.tavik", root_), refused);
    write_bytes(synced_ / "s1" / "m.png", "from the server");
    EXPECT_EQ(copy("copy_into_agent_chat_media", synced_ / "s1" / "m.png", root_), refused);
    EXPECT_EQ(copy("copy_into_ai_studio_results", synced_ / "s1" / "m.png", root_).rfind("json:", 0), 0u);
    write_bytes(scratch_.path() / "elsewhere.png", "x");
    EXPECT_EQ(copy("copy_into_agent_chat_media", scratch_.path() / "elsewhere.png", root_), refused);
    fs::create_symlink(scratch_.path() / "elsewhere.png", root_ / "link.png");
    EXPECT_EQ(copy("copy_into_agent_chat_media", root_ / "link.png", root_), refused) << "judged by its target";
    fs::create_directories(root_ / "folder");
    EXPECT_EQ(copy("copy_into_agent_chat_media", root_ / "folder", root_),
              rejected("a chat asset source must be a regular file"));

    write_bytes(root_ / "in.png", "inside");
    fs::create_directories(scratch_.path() / "other-project");
    EXPECT_EQ(copy("copy_into_agent_chat_media", root_ / "in.png", scratch_.path() / "other-project"),
              rejected("project changed while copying a chat asset"));
    fs::create_directory_symlink(root_, scratch_.path() / "via-link");
    EXPECT_EQ(copy("copy_into_agent_chat_media", root_ / "in.png", scratch_.path() / "via-link").rfind("json:", 0), 0u);
}

TEST_F(ChatMediaFiles, StillsGoOnlyToChatMediaAndSyncedMediaOnlyToTheStudio) {
    auto stills = v2v_mlt::still_temp_dir();
    ASSERT_TRUE(stills);
    write_bytes(*stills / "frame.png", "still");
    EXPECT_EQ(copy("copy_into_agent_chat_media", *stills / "frame.png", root_).rfind("json:", 0), 0u);
    EXPECT_EQ(copy("copy_into_ai_studio_results", *stills / "frame.png", root_),
              rejected("a chat asset is copied from inside the project"));
}

TEST_F(ChatMediaFiles, DeletionNeverLeavesTheTwoRoots) {
    const fs::path media = root_ / ".tavik" / "agent" / "chat-media";
    write_bytes(media / "a.png", "a");
    write_bytes(synced_ / "s-1" / "m.png", "m");
    write_bytes(synced_ / "s.2" / "m.png", "m");
    write_bytes(root_ / "footage.mov", "keep");
    write_bytes(scratch_.path() / "outside.png", "keep");
    fs::create_symlink(scratch_.path() / "outside.png", media / "link-out.png");
    fs::create_symlink(media / "a.png", scratch_.path() / "link-in.png");
    fs::create_directories(media / "folder");

    EXPECT_EQ(call("chat_media_readable", {{"path", (media / "a.png").string()}}), "json:true");
    EXPECT_EQ(call("chat_media_readable", {{"path", (synced_ / "s-1" / "m.png").string()}}), "json:true");
    EXPECT_EQ(call("chat_media_readable", {{"path", (root_ / ".tavik" / "none.png").string()}}), "json:false");
    EXPECT_EQ(call("chat_media_readable", {{"path", (media / "folder").string()}}), "json:false");

    const json paths = {(root_ / "footage.mov").string(), (scratch_.path() / "outside.png").string(),
                        (media / "link-out.png").string(), (scratch_.path() / "link-in.png").string(),
                        (media / "folder").string(), "relative/none.png"};
    EXPECT_EQ(call("delete_agent_chat_media", {{"sessionId", "s-1"}, {"paths", paths}}), "json:null");
    EXPECT_TRUE(fs::exists(root_ / "footage.mov"));
    EXPECT_TRUE(fs::exists(scratch_.path() / "outside.png"));
    EXPECT_FALSE(fs::exists(media / "a.png")) << "a link outside the roots removes its target inside them";
    EXPECT_TRUE(fs::is_directory(media / "folder"));
    EXPECT_FALSE(fs::exists(synced_ / "s-1"));

    EXPECT_EQ(call("delete_agent_chat_media", {{"sessionId", "s.2"}, {"paths", json::array()}}), "json:null");
    EXPECT_TRUE(fs::exists(synced_ / "s.2" / "m.png")) << "a session id with a dot names no folder to remove";
    EXPECT_EQ(call("delete_agent_chat_media", {{"sessionId", "../s.2"}, {"paths", json::array()}}), "json:null");
    EXPECT_TRUE(fs::exists(synced_ / "s.2" / "m.png"));
}

TEST_F(ChatMediaFiles, AttachmentSnapshotsAreOnePerStorageKey) {
    namespace att = agent_chat_attachments;
    const std::string key = "uploads/u1/Photo.PNG";
    const fs::path folder = root_ / ".tavik" / "agent" / "chat-media" / "attachments";
    const fs::path expected = folder / (utils::blake3_hex(key) + ".png");
    EXPECT_EQ(att::attachment_path(root_, root_, key), expected);
    for (const std::string bad : {"uploads/x.png", "uploads//x.png", "uploads/../x.png", "uploads/a\\b/c.png",
                                  "files/a/b.png"}) {
        EXPECT_EQ(att::attachment_path(root_, root_, bad).error(), "invalid attachment storage key") << bad;
    }
    EXPECT_EQ(att::attachment_path(root_, root_, "uploads/a/b.tiff").error(), "unsupported attachment image");
    EXPECT_EQ(att::attachment_path(root_, root_, "uploads/a/noext").error(), "unsupported attachment image");

    const auto snapshot = [&](json args) {
        args["s3Key"] = key;
        if (!args.contains("expectedProjectRoot")) args["expectedProjectRoot"] = root_.string();
        return call("agent_chat_attachment_snapshot", std::move(args));
    };
    EXPECT_EQ(snapshot(json::object()), "error:\"attachment source unavailable\"");
    write_bytes(scratch_.path() / "empty.png", "");
    EXPECT_EQ(snapshot({{"filePath", (scratch_.path() / "empty.png").string()}}),
              "error:\"attachment source is empty\"");
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++left;
    EXPECT_EQ(left, 0u) << "a failed publish leaves nothing";
    write_bytes(scratch_.path() / "pic.png", "pixels");
    EXPECT_EQ(snapshot({{"filePath", (scratch_.path() / "pic.png").string()}, {"url", "http://127.0.0.1:9/x"}}),
              path_answer(expected));
    EXPECT_EQ(snapshot(json::object()), path_answer(expected)) << "present: answered at once";
    fs::create_directories(scratch_.path() / "other");
    EXPECT_EQ(snapshot({{"expectedProjectRoot", (scratch_.path() / "other").string()}}),
              "error:\"project changed while restoring chat attachment\"");
}

TEST_F(ChatMediaFiles, AnAgentFolderLinkedOutsideTheProjectReceivesNothing) {
    const fs::path outside = scratch_.path() / "outside-agent";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root_ / ".tavik" / "agent");
    EXPECT_EQ(agent_chat_attachments::attachment_path(root_, root_, "uploads/a/b.png").error(),
              "attachment directory left the project");
    EXPECT_TRUE(fs::is_empty(outside));
    write_bytes(root_ / "in.png", "x");
    EXPECT_EQ(copy("copy_into_agent_chat_media", root_ / "in.png", root_),
              rejected("a chat asset is copied from inside the project"));
    EXPECT_TRUE(fs::is_empty(outside / "chat-media"));
}

TEST_F(ChatMediaFiles, AChatMediaFolderLinkedOutsideTheProjectIsNoDeletionRoot) {
    const fs::path outside = scratch_.path() / "linked-agent";
    write_bytes(outside / "chat-media" / "victim.png", "keep");
    fs::create_directory_symlink(outside, root_ / ".tavik" / "agent");
    fs::create_directories(synced_);
    const json paths = {(root_ / ".tavik" / "agent" / "chat-media" / "victim.png").string(),
                        (outside / "chat-media" / "victim.png").string()};
    EXPECT_EQ(call("delete_agent_chat_media", {{"sessionId", "s"}, {"paths", paths}}), "json:null");
    EXPECT_TRUE(fs::exists(outside / "chat-media" / "victim.png"));
    EXPECT_EQ(agent_chat_media_lifecycle::deletion_roots(root_, synced_),
              std::vector<fs::path>{fs::canonical(synced_)});
}

TEST_F(ChatMediaFiles, ACopyLeftShortIsMadeAgain) {
    write_bytes(root_ / "shot.png", "the whole picture");
    const auto first = copy("copy_into_agent_chat_media", root_ / "shot.png", root_);
    ASSERT_EQ(first.rfind("json:", 0), 0u) << first;
    const fs::path made = json::parse(first.substr(5)).get<std::string>();
    fs::resize_file(made, 3);
    EXPECT_EQ(copy("copy_into_agent_chat_media", root_ / "shot.png", root_), first);
    std::ifstream in(made, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "the whole picture");
}

TEST_F(ChatMediaFiles, AStudioSourcesFolderLinkedOutsideTheProjectReceivesNoFrame) {
    const fs::path outside = scratch_.path() / "linked-sources";
    fs::create_directories(outside);
    fs::create_directories(root_ / ".tavik" / "ai-studio" / "media");
    fs::create_directory_symlink(outside, root_ / ".tavik" / "ai-studio" / "media" / "sources");
    write_bytes(scratch_.path() / "frame.png", "png");
    EXPECT_EQ(call("stage_frame_file", {{"sourcePath", (scratch_.path() / "frame.png").string()}}),
              rejected("the studio's sources folder left the project"));
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ChatMediaFiles, AFrameThatCannotBeCopiedLeavesNothingInTheSources) {
    const fs::path sources = root_ / ".tavik" / "ai-studio" / "media" / "sources";
    fs::create_directories(sources);
    // A source that cannot be read (a folder) fails the copy part way.
    fs::create_directories(scratch_.path() / "folder.png");
    const auto failed =
        chat_frame_stage::stage_copy(scratch_.path() / "folder.png", root_, sources, "folder-12345678.png");
    EXPECT_FALSE(failed);
    EXPECT_TRUE(fs::is_empty(sources));
    write_bytes(scratch_.path() / "frame.png", "png");
    const auto staged = chat_frame_stage::stage_copy(scratch_.path() / "frame.png", root_, sources, "f-1.png");
    ASSERT_TRUE(staged) << staged.error().to_string();
    EXPECT_EQ(*staged, sources / "f-1.png");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(sources)) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary is left beside the frame";
}

TEST_F(ChatMediaFiles, FramesAreStagedIntoTheStudioSources) {
    const auto stage = [&](const fs::path& source) { return call("stage_frame_file", {{"sourcePath", source.string()}}); };
    write_bytes(scratch_.path() / "Shot 1.JPEG", "jpeg");
    const auto staged = stage(scratch_.path() / "Shot 1.JPEG");
    ASSERT_EQ(staged.rfind("json:", 0), 0u) << staged;
    const fs::path path = json::parse(staged.substr(5)).get<std::string>();
    EXPECT_EQ(path.parent_path(), root_ / ".tavik" / "ai-studio" / "media" / "sources");
    EXPECT_EQ(path.filename().string().substr(0, 7), "Shot 1-");
    EXPECT_EQ(path.extension(), ".jpeg");
    EXPECT_NE(stage(scratch_.path() / "Shot 1.JPEG"), staged) << "each staging is a copy of its own";

    write_bytes(scratch_.path() / "...png", "x");
    write_bytes(scratch_.path() / "....png", "x");
    const auto dots = stage(scratch_.path() / "....png");
    EXPECT_NE(dots.find("/image-"), std::string::npos) << dots;

    for (const std::string name : {"a.bmp", "a.heic", "a.tiff", "noext"}) {
        write_bytes(scratch_.path() / name, "x");
        EXPECT_EQ(stage(scratch_.path() / name),
                  rejected("not a picture the chat can attach: " + (scratch_.path() / name).string()));
    }
    write_bytes(scratch_.path() / "empty.png", "");
    EXPECT_EQ(stage(scratch_.path() / "empty.png"), rejected("picture is 0 bytes, outside 1..=134217728"));
    const fs::path sparse = scratch_.path() / "big.png";
    { std::ofstream(sparse, std::ios::binary) << ""; }
    fs::resize_file(sparse, chat_frame_stage::kMaxStagedFrameBytes + 1);
    EXPECT_EQ(stage(sparse), rejected("picture is 134217729 bytes, outside 1..=134217728"));
    fs::resize_file(sparse, chat_frame_stage::kMaxStagedFrameBytes);
    EXPECT_EQ(stage(sparse).rfind("json:", 0), 0u);
}

}  // namespace
}  // namespace tavik::commands::testing
