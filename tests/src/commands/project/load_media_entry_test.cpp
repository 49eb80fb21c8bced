// load_media_entry through the dispatcher over real files: the media group
// probed by ffprobe standing in for the engine's probe, the composition
// group read by our HTML probe, ids and clip names from the bin and the bin
// index, thumbnails, describe data and the window's loaded entries.

#include "commands/project/load_media_entry.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project/describe_index.hpp"
#include "persistence/media/media_identity.hpp"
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
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class LoadMediaEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // ffprobe stands in for the engine's probe.
        ASSERT_TRUE(app_.managed().manage(std::make_shared<MediaEntryProbe>(
            MediaEntryProbe{[this](const fs::path& path) -> Result<media::ProbedMedia> {
                ++probes_;
                auto item = test::probe_media_item(path);
                if (!item) return std::unexpected(TavikError::io("probe failed: " + path.string()));
                return media::ProbedMedia{item->media_info, item->display_rotation_degrees,
                                          item->display_flip_horizontal, item->color};
            }})));
        state_ = state::app::testing::make_main_state("Film");
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(std::make_shared<state::ProjectSessions>(state_)));
        ASSERT_TRUE(app_.managed().manage(sessions_));
        ASSERT_TRUE(register_load_media_entry_commands(dispatcher_));
        fs::create_directories(root() / ".tavik");
    }

    fs::path root() const { return dir_.path() / "film"; }
    void open_project() {
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(*state_, (root() / ".tavik" / "project.tavik").string()));
    }
    std::string call(const fs::path& path) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("load_media_entry", Json{{"path", path.string()}}, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    // The answer's item, or a default item with the answer as its file name.
    types::MediaItem load(const fs::path& path) {
        const std::string answer = call(path);
        if (!answer.starts_with("json:")) {
            types::MediaItem failed;
            failed.file_name = answer;
            return failed;
        }
        auto item = tavik::json::from_text<types::MediaItem>(answer.substr(5));
        EXPECT_TRUE(item) << answer;
        return item ? *item : types::MediaItem{};
    }
    std::map<utils::Uuid, types::MediaItem> cached() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::map<utils::Uuid, types::MediaItem>> {
            auto cache = co_await s.project.media_by_id.read();
            co_return *cache;
        }(*state_));
    }

    test::ScratchDir dir_{"load-media-entry"};
    int probes_ = 0;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<thumbnail::testing::ScriptedSession> script_ = std::make_shared<thumbnail::testing::ScriptedSession>();
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions_ = thumbnail::testing::scripted_sessions(script_);
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(LoadMediaEntry, AVideoInTheProjectFolderGetsItsThumbnailAndDescribeData) {
    open_project();
    const fs::path clip = root() / "footage" / "clip.mov";
    fs::create_directories(clip.parent_path());
    if (!test::make_media_with_ffmpeg(clip, "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -pix_fmt yuv420p")) {
        GTEST_SKIP() << "ffmpeg could not make the fixture";
    }
    ASSERT_TRUE(describe_index::write_describe(root(), clip, {"A test card", {"card", "colour"}, std::nullopt}));
    const types::MediaItem item = load(clip);
    EXPECT_EQ(item.id, stable_media_id(clip.string()));
    EXPECT_EQ(item.file_name, "clip.mov");
    EXPECT_EQ(item.clip_name, std::nullopt);
    EXPECT_EQ(item.media_info.width, 320u);
    EXPECT_EQ(item.media_info.codec_video, "h264");
    EXPECT_EQ(item.thumbnail_path, thumbnail::thumbnail_cache_path(root(), clip).string());
    EXPECT_TRUE(fs::is_regular_file(*item.thumbnail_path));
    EXPECT_EQ(item.description, "A test card");
    EXPECT_EQ(item.tags, (std::vector<std::string>{"card", "colour"}));
    EXPECT_EQ(item.playability, types::Playability::DirectPlay);
    EXPECT_FALSE(item.is_offline);
    EXPECT_EQ(item.folder_id, std::nullopt);

    // Loading it again replaces the one entry under the same id.
    EXPECT_EQ(load(clip).id, item.id);
    const auto cache = cached();
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.at(item.id), item);
}

TEST_F(LoadMediaEntry, TheProjectsIdAndClipNameWinFromTheBinThenTheIndex) {
    open_project();
    test::write_text(root() / "notes.md", "# notes");
    test::write_text(root() / "script.txt", "INT. DAY");
    types::MediaItem bin_item;
    bin_item.id = utils::Uuid::v4();
    bin_item.file_path = (root() / "notes.md").string();
    bin_item.clip_name = "Director's notes";
    runtime::block_on([](state::app::AppState& s, types::MediaItem item) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->media_items.push_back(std::move(item));
    }(*state_, bin_item));
    const utils::Uuid indexed = utils::Uuid::v4();
    test::write_text(root() / ".tavik" / "media" / "bin-index.json",
                     Json{{"version", 1},
                          {"entries", {{"project:script.txt", {{"media_id", indexed.to_string()}, {"clip_name", "Script"}}}}}}
                         .dump());

    const types::MediaItem notes = load(root() / "notes.md");
    EXPECT_EQ(notes.id, bin_item.id);
    EXPECT_EQ(notes.clip_name, "Director's notes");
    EXPECT_EQ(notes.media_info, types::MediaInfo::placeholder());
    EXPECT_EQ(notes.thumbnail_path, std::nullopt);
    const types::MediaItem script = load(root() / "script.txt");
    EXPECT_EQ(script.id, indexed);
    EXPECT_EQ(script.clip_name, "Script");
    EXPECT_EQ(probes_, 0);  // text is never handed to the media probe
    EXPECT_EQ(script_->renders(), 0u);

    test::write_text(root() / ".tavik" / "media" / "bin-index.json", R"({"version": 2})");
    const std::string refused = call(root() / "script.txt");
    EXPECT_TRUE(refused.starts_with(R"(error:{"code":"ProjectCorrupted")")) << refused;
    EXPECT_EQ(cached().size(), 2u);  // nothing stored for the failed load
}

TEST_F(LoadMediaEntry, HtmlCompositionsCarryTheirDeclaredFacts) {
    open_project();
    const fs::path title = root() / "Title.HTML";
    test::write_text(title, R"(<div data-composition-id="t" data-width="1280" data-height="720" data-duration="6" data-fps="25"></div>)");
    const types::MediaItem item = load(title);
    EXPECT_EQ(item.media_info.codec_video, "html-composition");
    EXPECT_EQ(item.media_info.duration, 6.0);
    EXPECT_EQ(item.media_info.fps, 25.0);
    EXPECT_EQ(item.media_info.width, 1280u);
    EXPECT_EQ(item.media_info.height, 720u);
    EXPECT_EQ(item.thumbnail_path, std::nullopt);

    test::write_text(root() / "page.html", "<p>just a page</p>");
    const std::string refused = call(root() / "page.html");
    EXPECT_TRUE(refused.starts_with(R"(error:{"code":"EditRejected","details":"html_composition_invalid_contract)"))
        << refused;
    EXPECT_EQ(cached().size(), 1u);
}

TEST_F(LoadMediaEntry, RefusesTheSidecarAndMissingFilesBeforeProbing) {
    open_project();
    test::write_text(root() / ".tavik" / "cache" / "x.md", "x");
    EXPECT_EQ(call(root() / ".tavik" / "cache" / "x.md"),
              R"(error:{"code":"EditRejected","details":"Cannot load media from inside the .tavik/ sidecar"})");
    EXPECT_EQ(call(root() / ".tavik" / "cache" / "gone.md"),
              R"(error:{"code":"EditRejected","details":"Cannot load media from inside the .tavik/ sidecar"})");
    test::write_text(root() / ".tavik" / "storage" / "library" / "notes.md", "kept");
    EXPECT_EQ(load(root() / ".tavik" / "storage" / "library" / "notes.md").file_name, "notes.md");
    fs::create_symlink(root() / "nowhere.mov", root() / "dangling.mov");
    const Json not_found{{"code", "Io"}, {"details", "File not found: " + (root() / "dangling.mov").string()}};
    EXPECT_EQ(call(root() / "dangling.mov"), "error:" + not_found.dump());
    EXPECT_EQ(probes_, 0);
    EXPECT_EQ(cached().size(), 1u);
}

TEST_F(LoadMediaEntry, WithoutAProjectFolderTheEntryKeepsItsStableIdAlone) {
    const fs::path notes = dir_.path() / "loose" / "notes.md";
    test::write_text(notes, "loose");
    const types::MediaItem item = load(notes);
    EXPECT_EQ(item.id, stable_media_id(notes.string()));
    EXPECT_EQ(item.thumbnail_path, std::nullopt);
    EXPECT_EQ(cached().count(item.id), 1u);
}

}  // namespace
}  // namespace tavik::commands::project
