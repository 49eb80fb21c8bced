// Thumbnails, strips, background regeneration and offline marks through
// the dispatcher, on a scripted thumbnail session: items without a picture
// answer empty bodies, ids are read as UUIDs in any case and found among
// loaded entries too, regeneration steps aside for playback and records
// what it made (announced with "thumbnail-ready"), and the offline check
// follows the file system both ways.

#include "media/import/thumbnails.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/media/import/import_commands.hpp"
#include "mlt_engine/program_priority.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"
#include "src/commands/media_frame_command_fixture.hpp"
#include "tavik-mlt/gates.hpp"

namespace tavik::commands::media::import {
namespace {

namespace fs = std::filesystem;

class MediaThumbnails : public commands::testing::MediaFrameCommandTest {
protected:
    void SetUp() override {
        MediaFrameCommandTest::SetUp();
        ASSERT_TRUE(app_.managed().manage(preview_));
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    void TearDown() override {
        program_priority::set_program_realtime_active(false);
        MediaFrameCommandTest::TearDown();
    }
    void open_project() {
        root_ = dir_.path() / "film";
        fs::create_directories(root_ / ".tavik");
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(*state_, (root_ / ".tavik" / "project.tavik").string()));
    }
    std::string show(std::string command, nlohmann::json args) {
        return ipc::testing::show(call(dispatcher_, std::move(command), std::move(args)));
    }
    std::optional<types::MediaItem> stored(const utils::Uuid& id) {
        return runtime::block_on([](state::app::AppState& s, utils::Uuid wanted) -> runtime::Task<std::optional<types::MediaItem>> {
            for (const auto& m : (co_await s.project.project.read())->media_items) {
                if (m.id == wanted) co_return m;
            }
            co_return std::nullopt;
        }(*state_, id));
    }

    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<preview::MetalPreviewState> preview_ = std::make_shared<preview::MetalPreviewState>();
    fs::path root_;
};

TEST_F(MediaThumbnails, StillsAndStripsFindTheItemOrSayWhyNot) {
    auto video = item("/m/clip.mov", 64, 36);
    auto audio = item("/m/voice.wav", 0, 0);
    auto loaded = item("/m/loaded.mov", 64, 36);
    add_to_bin(video);
    add_to_bin(audio);
    add_to_loaded(loaded);
    std::string upper = video.id.to_string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string unknown = utils::Uuid::v4().to_string();

    struct Case {
        std::string id;
        std::string still;  // what get_thumbnail answers
    } cases[] = {
        {upper, "bytes"},
        {loaded.id.to_string(), "bytes"},
        {audio.id.to_string(), "bytes:0"},
        {"not-a-uuid", "error:{\"code\":\"EditRejected\",\"details\":\"invalid media_id: "},
        {unknown, error("MediaNotFound", {{"media_id", unknown}, {"path", ""}})},
    };
    for (const Case& c : cases) {
        const std::string still =
            show("get_thumbnail", {{"mediaId", c.id}, {"timeSecs", 0.5}, {"width", 32}, {"height", 18}});
        const std::string strip = show("get_thumbnail_strip", {{"mediaId", c.id}, {"count", 3}, {"thumbWidth", 16}});
        if (c.still == "bytes") {
            EXPECT_TRUE(still.starts_with("bytes:") && still != "bytes:0") << c.id << " " << still;
            EXPECT_TRUE(strip.starts_with("bytes:") && strip != "bytes:0") << c.id << " " << strip;
        } else {
            EXPECT_TRUE(still.starts_with(c.still)) << c.id << " " << still;
            EXPECT_TRUE(strip.starts_with(c.still)) << c.id << " " << strip;
        }
    }
    const auto png = bytes_of(call(dispatcher_, "get_thumbnail",
                                   {{"mediaId", video.id.to_string()}, {"timeSecs", 0.5}, {"width", 32}, {"height", 18}}));
    EXPECT_EQ(png_size(png), (std::pair<std::uint32_t, std::uint32_t>{32, 18}));
}

TEST_F(MediaThumbnails, RegenerationRecordsAndAnnouncesWhatItMade) {
    auto video = item((dir_.path() / "clip.mov").string(), 64, 36);
    auto audio = item("/m/voice.wav", 0, 0);
    add_to_bin(video);
    add_to_bin(audio);
    const nlohmann::json both = {{"mediaIds", {video.id.to_string(), audio.id.to_string()}}};

    EXPECT_EQ(show("regenerate_thumbnails", {{"mediaIds", nlohmann::json::array()}}), "json:\"completed\"");
    EXPECT_EQ(show("regenerate_thumbnails", {{"mediaIds", {audio.id.to_string()}}}), "json:\"completed\"");
    // No project folder: nothing can be cached.
    EXPECT_EQ(show("regenerate_thumbnails", both), "json:\"failed\"");

    open_project();
    program_priority::set_program_realtime_active(true);
    EXPECT_EQ(show("regenerate_thumbnails", both), "json:\"deferred\"");
    EXPECT_EQ(script_->renders(), 0u);
    program_priority::set_program_realtime_active(false);
    // A released hold keeps background renders away a little longer.
    const auto until = std::chrono::steady_clock::now() + program_priority::kHoldReleaseDelay + std::chrono::seconds(3);
    while (mlt::foreground_render_pending() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(mlt::foreground_render_pending());

    EXPECT_EQ(show("regenerate_thumbnails", both), "json:\"completed\"");
    const auto recorded = stored(video.id);
    ASSERT_TRUE(recorded && recorded->thumbnail_path);
    EXPECT_TRUE(fs::exists(*recorded->thumbnail_path));
    EXPECT_EQ(fs::path(*recorded->thumbnail_path).parent_path(), root_ / ".tavik" / "cache" / "thumbnails");
    std::vector<ipc::testing::Emitted> ready;
    for (auto& e : app_.emitted()) {
        if (e.event == "thumbnail-ready") ready.push_back(e);
    }
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].payload, (nlohmann::json{{"media_id", video.id.to_string()},
                                                {"thumbnail_path", *recorded->thumbnail_path}}));
    // The cache pointer does not make the project unsaved.
    EXPECT_FALSE(runtime::block_on([](state::app::AppState& s) -> runtime::Task<bool> {
        co_return (co_await s.project.project.read())->is_dirty;
    }(*state_)));
}

TEST_F(MediaThumbnails, RegenerationDefersWhileTheMonitorPlays) {
    auto video = item("/m/clip.mov", 64, 36);
    add_to_bin(video);
    open_project();
    (void)preview_->scheduler().set_mode(preview::PreviewMode::playback(1.0F));
    EXPECT_EQ(show("regenerate_thumbnails", {{"mediaIds", {video.id.to_string()}}}), "json:\"deferred\"");
    EXPECT_EQ(script_->renders(), 0u);
    (void)preview_->scheduler().set_mode(preview::PreviewMode::paused());
}

TEST_F(MediaThumbnails, OfflineMarksFollowTheFiles) {
    const fs::path file = dir_.path() / "clip.mov";
    std::ofstream(file) << "x";
    auto present = item(file.string(), 64, 36);
    auto missing = item((dir_.path() / "gone.mov").string(), 64, 36);
    add_to_bin(present);
    add_to_bin(missing);
    // The records keep their declared key order.
    const std::string both_online = "json:[{\"media_id\":\"" + present.id.to_string() +
                                    "\",\"is_offline\":false},{\"media_id\":\"" + missing.id.to_string() +
                                    "\",\"is_offline\":true}]";
    EXPECT_EQ(show("check_media_status", nlohmann::json::object()), both_online);
    fs::remove(file);
    EXPECT_TRUE(stored(present.id) && !stored(present.id)->is_offline);
    EXPECT_TRUE(show("check_media_status", nlohmann::json::object()).find("\"is_offline\":false") == std::string::npos);
    EXPECT_TRUE(stored(present.id)->is_offline);
    std::ofstream(file) << "back";
    EXPECT_EQ(show("check_media_status", nlohmann::json::object()), both_online);
    EXPECT_FALSE(stored(present.id)->is_offline);
}

}  // namespace
}  // namespace tavik::commands::media::import
