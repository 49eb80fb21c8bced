// Relinking through the dispatcher on the real MLT runtime, with files
// ffmpeg makes: what a relink changes and keeps, what counts as unchanged,
// per-target failures that never stop the batch, the checks made at the
// commit, and what reaches the catalogue (read with sqlite3) and the audit
// log.

#include "commands/media/import/relink.hpp"

#include <gtest/gtest.h>

#include "../bin_catalog_fixture.hpp"
#include "src/thumbnails/thumbnail_fixture.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::media::import {
namespace {

namespace fs = std::filesystem;
using project::window_testing::fixed_id;
using project::window_testing::write_file;

class MediaRelink : public media::testing::BinCatalogWindowTest {
protected:
    void SetUp() override {
        open_registered({&register_relink_commands});
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        app_.managed().manage(sessions_);
        if (!test::make_media_with_ffmpeg(root_ / "a.mp4",
                                          "-f lavfi -i testsrc2=size=64x36:rate=25:duration=1 -pix_fmt yuv420p") ||
            !test::make_media_with_ffmpeg(root_ / "Takes/b.mov",
                                          "-f lavfi -i testsrc2=size=48x32:rate=30:duration=0.6 -f lavfi -i "
                                          "sine=duration=0.6 -pix_fmt yuv420p -shortest")) {
            GTEST_SKIP() << "ffmpeg cannot make the test media";
        }
        edit([&](types::ProjectState& p) {
            p.media_folders = {{fixed_id(1), "Footage", std::nullopt}};
            types::MediaItem gone = item_at(10, root_ / "old/a.mp4", fixed_id(1));
            gone.clip_name = "Interview";
            gone.is_offline = true;
            gone.description = "the first take";
            gone.color.interpretation = types::ColorSpace{};
            p.media_items = {gone, item_at(11, root_ / "old/b.mov"), item_at(12, root_ / "old/c.mov", utils::Uuid{})};
        });
    }

    nlohmann::json target(unsigned n, const fs::path& path) {
        return {{"mediaId", fixed_id(n).to_string()}, {"newPath", path.string()}};
    }
    nlohmann::json relink(nlohmann::json targets) { return ok("relink_media_items", {{"targets", std::move(targets)}}); }
    std::uint64_t revision() const { return state_->cache.sequence_version(); }

    std::shared_ptr<thumbnail::testing::ScriptedSession> script_ = std::make_shared<thumbnail::testing::ScriptedSession>();
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions_ =
        thumbnail::testing::scripted_sessions(script_);
};

TEST_F(MediaRelink, ARelinkTakesTheNewFilesFactsAndKeepsTheItem) {
    const std::uint64_t before = revision();
    const auto answer = ok("relink_media", {{"mediaId", fixed_id(10).to_string()}, {"newPath", (root_ / "a.mp4").string()}});
    EXPECT_EQ(answer["id"], fixed_id(10).to_string());
    EXPECT_EQ(answer["file_path"], (root_ / "a.mp4").string());
    EXPECT_EQ(answer["file_name"], "a.mp4");
    EXPECT_EQ(answer["clip_name"], "Interview");
    EXPECT_EQ(answer["folder_id"], fixed_id(1).to_string());
    EXPECT_EQ(answer["description"], "the first take");
    EXPECT_EQ(answer["is_offline"], false);
    EXPECT_EQ(answer["media_info"]["width"], 64);
    EXPECT_EQ(answer["media_info"]["height"], 36);
    EXPECT_EQ(answer["media_info"]["codec_video"], "h264");
    EXPECT_FALSE(answer["color"].contains("interpretation"));  // the earlier choice is cleared
    ASSERT_TRUE(answer["thumbnail_path"].is_string());
    EXPECT_TRUE(answer["thumbnail_path"].get<std::string>().starts_with((root_ / ".tavik/cache/thumbnails").string()));
    EXPECT_GT(revision(), before);
    EXPECT_EQ(change_kinds(), "media-relink\n");
    EXPECT_EQ(audit(), std::vector<std::string>{"action=relink path=" + (root_ / "old/a.mp4").string() +
                                                " to=" + (root_ / "a.mp4").string()});
    EXPECT_TRUE(project().is_dirty);

    // Again onto the file it already uses: unchanged, nothing written.
    const std::uint64_t after = revision();
    const auto again = relink(nlohmann::json::array({target(10, root_ / "a.mp4")}));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["file_path"], (root_ / "a.mp4").string());
    EXPECT_EQ(revision(), after);
    EXPECT_EQ(change_kinds(), "media-relink\n");
    EXPECT_EQ(audit().size(), 1u);

    // Offline again with the file back in place: coming back online is a change.
    edit([&](types::ProjectState& p) { p.media_items[0].is_offline = true; });
    const auto online = relink(nlohmann::json::array({nlohmann::json::array({fixed_id(10).to_string(), (root_ / "a.mp4").string()})}));
    EXPECT_EQ(online[0]["is_offline"], false);
    EXPECT_GT(revision(), after);
    EXPECT_EQ(audit().size(), 2u);
}

TEST_F(MediaRelink, FailuresOfSomeTargetsNeverStopTheOthers) {
    const fs::path missing = root_ / "nowhere.mov";
    // The relinked item first, then the unchanged; failures dropped; a second
    // target for the same item no longer matches its snapshot.
    const auto answer = relink(nlohmann::json::array({target(11, missing), target(10, root_ / "a.mp4"),
                                                      target(10, root_ / "Takes/b.mov"), target(99, root_ / "a.mp4"),
                                                      target(12, root_ / "Takes/b.mov")}));
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0]["id"], fixed_id(10).to_string());
    EXPECT_EQ(answer[0]["file_path"], (root_ / "a.mp4").string());
    // An item removed from the bin may be relinked and stays removed.
    EXPECT_EQ(answer[1]["id"], fixed_id(12).to_string());
    EXPECT_EQ(answer[1]["folder_id"], utils::Uuid{}.to_string());
    EXPECT_EQ(answer[1]["media_info"]["has_audio"], true);
    EXPECT_EQ(project().media_items[1].file_path, (root_ / "old/b.mov").string());

    // When every target fails, the first failure in target order answers.
    EXPECT_EQ(refused("relink_media_items", {{"targets", nlohmann::json::array({target(11, missing), target(98, missing)})}}),
              "MediaNotFound: {\"media_id\":\"" + fixed_id(11).to_string() + "\",\"path\":\"" + missing.string() + "\"}");
    EXPECT_EQ(refused("relink_media_items",
                      {{"targets", nlohmann::json::array({{{"mediaId", "x"}, {"newPath", missing.string()}}, target(11, missing)})}}),
              "EditRejected: \"invalid media_id: invalid UUID 'x'\"");
    EXPECT_EQ(refused("relink_media", {{"mediaId", fixed_id(98).to_string()}, {"newPath", "/a.mov"}}),
              "MediaNotFound: {\"media_id\":\"" + fixed_id(98).to_string() + "\",\"path\":\"/a.mov\"}");
    EXPECT_EQ(ok("relink_media_items", {{"targets", nlohmann::json::array()}}), nlohmann::json::array());
}

TEST_F(MediaRelink, AnHtmlCompositionIsNotProbedAndGetsNoThumbnail) {
    write_file(root_ / "title.html",
               "<html><body><div data-composition-id=\"t\" data-duration=\"4\" data-fps=\"24\" data-width=\"640\" "
               "data-height=\"360\"></div></body></html>");
    edit([&](types::ProjectState& p) { p.media_items[0].thumbnail_path = "/old/thumb.png"; });
    const auto answer = relink(nlohmann::json::array({target(10, root_ / "title.html")}));
    ASSERT_EQ(answer.size(), 1u) << answer.dump();
    EXPECT_EQ(answer[0]["media_info"]["codec_video"], "html-composition");
    EXPECT_EQ(answer[0]["media_info"]["width"], 640);
    EXPECT_EQ(answer[0]["media_info"]["duration"], 4.0);
    EXPECT_EQ(answer[0]["media_info"]["fps"], 24.0);
    EXPECT_TRUE(answer[0]["thumbnail_path"].is_null());
    EXPECT_EQ(script_->renders(), 0u);
}

TEST_F(MediaRelink, WithoutAProjectFolderOrAProjectIdTheRelinkStillHolds) {
    edit([&](types::ProjectState& p) { p.project_info.file_path = (root_ / "legacy.tavik").string(); });
    unregister();
    const auto answer = relink(nlohmann::json::array({target(11, root_ / "Takes/b.mov")}));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer[0]["thumbnail_path"].is_null());
    EXPECT_EQ(change_kinds(), "");
    EXPECT_FALSE(fs::exists(root_ / ".tavik/cache/thumbnails"));
}

TEST_F(MediaRelink, TheCommitChecksTheProjectAndEachSource) {
    auto captured = capture_relink_input(project().media_items, {fixed_id(11).to_string(), (root_ / "a.mp4").string()});
    ASSERT_TRUE(captured);
    PreparedRelink prepared;
    prepared.input = *captured;
    prepared.new_path = (root_ / "a.mp4").string();
    prepared.new_file_name = "a.mp4";
    prepared.media_info.width = 64;

    // Another project id than the one captured: nothing changes.
    const auto before = project();
    auto changed = runtime::block_on(commit_relink(*state_, {prepared}, std::nullopt, root_, std::nullopt, catalog_));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().to_string(), "Edit rejected: project changed while relinking");
    EXPECT_EQ(project().media_items, before.media_items);

    // The item's source changed meanwhile; a rename alone would not count.
    edit([&](types::ProjectState& p) {
        p.media_items[1].clip_name = "renamed";
        p.media_items[1].media_info.duration = 9;
    });
    auto moved = runtime::block_on(commit_relink(*state_, {prepared}, kId, root_, std::nullopt, catalog_));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().to_string(), "Edit rejected: media source changed while relinking: " + fixed_id(11).to_string());

    RelinkSource source = captured->source;
    types::MediaItem item = before.media_items[1];
    item.clip_name = "other";
    item.folder_id = fixed_id(1);
    EXPECT_TRUE(source.matches(item));
    item.file_path = (root_ / "old//b.mov/").string();
    EXPECT_TRUE(source.matches(item));
    item.media_info.duration = std::nan("");
    EXPECT_FALSE(source.matches(item));
}

TEST_F(MediaRelink, ExistingPathsAreFilteredInOrder) {
    fs::create_symlink(root_ / "missing.mov", root_ / "dangling.mov");
    const nlohmann::json paths = {(root_ / "a.mp4").string(), (root_ / "dangling.mov").string(), "/no/such",
                                  (root_ / "a.mp4").string(), (root_ / "Takes").string()};
    EXPECT_EQ(ok("filter_existing_media_paths", {{"paths", paths}}),
              (nlohmann::json{paths[0], paths[3], paths[4]}));
    EXPECT_EQ(ok("filter_existing_media_paths", {{"paths", nlohmann::json::array()}}), nlohmann::json::array());
}

}  // namespace
}  // namespace tavik::commands::media::import
