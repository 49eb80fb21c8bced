// read_thumbnail_file through the dispatcher: which paths it reads, what it
// refuses, and the thumbnails it makes again when their files are gone.

#include "commands/thumbnail_read.hpp"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "thumbnails/thumbnail_cache.hpp"
#include "ipc/dispatch.hpp"
#include "ipc/project_sessions.hpp"
#include "runtime/runtime.hpp"
#include "src/thumbnails/thumbnail_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::thumbnail {
namespace {

namespace fs = std::filesystem;

class ReadThumbnailFile : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = state::app::testing::make_main_state("Film");
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(std::make_shared<state::ProjectSessions>(state_)));
        ASSERT_TRUE(app_.managed().manage(sessions_));
        ASSERT_TRUE(project::register_thumbnail_read_commands(dispatcher_));
        fs::create_directories(root() / ".tavik");
        test::write_text(root() / "clip.mov", "frames");
    }
    fs::path root() const { return dir_.path() / "film"; }

    void open_project() {
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(*state_, (root() / ".tavik" / "project.tavik").string()));
    }
    types::MediaItem clip_item(std::string thumbnail) const {
        types::MediaItem item;
        item.id = utils::Uuid::v4();
        item.file_path = (root() / "clip.mov").string();
        item.media_info.width = 640;
        item.media_info.height = 360;
        item.thumbnail_path = std::move(thumbnail);
        return item;
    }
    void add_to_bin(types::MediaItem item) {
        runtime::block_on([](state::app::AppState& s, types::MediaItem item) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->media_items.push_back(std::move(item));
        }(*state_, std::move(item)));
    }
    std::string read(const fs::path& path) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("read_thumbnail_file", nlohmann::json{{"path", path.string()}}, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string error(std::string_view code, const std::string& details) {
        return "error:" + nlohmann::json{{"code", code}, {"details", details}}.dump();
    }

    test::ScratchDir dir_{"read-thumbnail"};
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<testing::ScriptedSession> script_ = std::make_shared<testing::ScriptedSession>();
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions_ = testing::scripted_sessions(script_);
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ReadThumbnailFile, ReadsOnlyInsideTheProjectCaches) {
    const fs::path cached = root() / ".tavik" / "cache" / "thumbnails" / "a.png";
    test::write_text(cached, "12345");
    EXPECT_EQ(read(cached), error("EditRejected", "No active project"));
    open_project();
    EXPECT_EQ(read(cached), "bytes:5");
    test::write_text(root() / "Graphics" / "assets" / "logo.png", "123");
    EXPECT_EQ(read(root() / "Graphics" / "assets" / "logo.png"), "bytes:3");

    test::write_text(dir_.path() / "secret.txt", "secret");
    fs::create_symlink(dir_.path() / "secret.txt", root() / ".tavik" / "cache" / "planted.png");
    EXPECT_EQ(read(root() / ".tavik" / "cache" / "planted.png"),
              error("EditRejected", "Path is outside the project thumbnail caches"));
    EXPECT_EQ(read(dir_.path() / "secret.txt"), error("EditRejected", "Path is outside the project thumbnail caches"));
    EXPECT_EQ(read(dir_.path() / "missing.png"),
              error("Io", "thumbnail not found: No such file or directory (os error 2)"));
    // A pipe in a cache folder would hold the reading thread for ever.
    const fs::path pipe = root() / ".tavik" / "cache" / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(read(pipe), error("Io", "read thumbnail failed: not a regular file"));
}

TEST_F(ReadThumbnailFile, AMissingMediaThumbnailIsMadeAgainFromItsItem) {
    open_project();
    const fs::path stale = root() / ".tavik" / "cache" / "thumbnails" / "old-v5.png";
    add_to_bin(clip_item(stale.string()));
    const std::string first = read(stale);
    EXPECT_TRUE(first.starts_with("bytes:")) << first;
    EXPECT_EQ(script_->renders(), 1u);
    const fs::path current = thumbnail_cache_path(root(), root() / "clip.mov");
    EXPECT_TRUE(fs::is_regular_file(current));
    EXPECT_FALSE(fs::exists(stale));  // the item's own path is not written
    EXPECT_EQ(read(stale), first);    // found on disk the second time
    EXPECT_EQ(script_->renders(), 1u);

    // A thumbnail path outside the caches: the item's current cache file answers.
    add_to_bin(clip_item((dir_.path() / "elsewhere.png").string()));
    test::write_text(dir_.path() / "elsewhere.png", "x");
    EXPECT_EQ(read(dir_.path() / "elsewhere.png"), first);
    // No item has the path: the first error stands.
    EXPECT_EQ(read(root() / ".tavik" / "cache" / "thumbnails" / "nobody.png"),
              error("Io", "thumbnail not found: No such file or directory (os error 2)"));
}

TEST_F(ReadThumbnailFile, LoadedMediaEntriesAreSearchedToo) {
    open_project();
    const fs::path stale = root() / ".tavik" / "cache" / "thumbnails" / "entry-v5.png";
    runtime::block_on([](state::app::AppState& s, types::MediaItem item) -> runtime::Task<void> {
        auto cache = co_await s.project.media_by_id.write();
        cache->insert_or_assign(item.id, std::move(item));
    }(*state_, clip_item(stale.string())));
    EXPECT_TRUE(read(stale).starts_with("bytes:"));
    // An item without a picture makes nothing: the first error stands.
    types::MediaItem audio = clip_item((root() / ".tavik" / "cache" / "thumbnails" / "audio-v5.png").string());
    audio.file_path = (root() / "sound.wav").string();
    audio.media_info.width = 0;
    add_to_bin(audio);
    EXPECT_EQ(read(*audio.thumbnail_path), error("Io", "thumbnail not found: No such file or directory (os error 2)"));
}

TEST(FrameStillPath, NamesTheIdInItsShortFormAndTheTimeInWholeMilliseconds) {
    const utils::Uuid id = *utils::Uuid::parse("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9");
    const fs::path root = "/film";
    struct Case {
        double seconds;
        const char* name;
    };
    for (const Case& c : {Case{1.5, "tavik_frame_0a1b2c3d4e5f4061827394a5b6c7d8e9_1500.png"},
                          Case{1.001, "tavik_frame_0a1b2c3d4e5f4061827394a5b6c7d8e9_1001.png"},
                          Case{-2.0, "tavik_frame_0a1b2c3d4e5f4061827394a5b6c7d8e9_0.png"}}) {
        EXPECT_EQ(frame_still_path(root, id, c.seconds), root / ".tavik" / "cache" / "ai-studio-frames" / c.name);
    }
}

}  // namespace
}  // namespace tavik::commands::thumbnail
