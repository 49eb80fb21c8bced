// import_media on the real media engine: the user's own media outside the
// project (a sound, a still, a movie reached through a link) is imported,
// while a file that only looks like media by its name is refused.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_media_bin.hpp"
#include "src/commands/media/import/import_fixture.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::agent_tools::executor_media {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using media::import::testing::ImportFixture;
using media::import::testing::OutsideDir;
using media::import::testing::write_file;

class MediaBinImportRealRuntime : public ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        if (HasFatalFailure()) return;
        app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    }
    OutsideDir outside;
};

TEST_F(MediaBinImportRealRuntime, TheUsersMediaOutsideTheProjectIsImported) {
    ASSERT_FALSE(outside.path().empty());
    const fs::path out = outside.path();
    if (!test::make_media_with_ffmpeg(out / "Takes/tone.wav", "-f lavfi -i sine=frequency=440:duration=0.5") ||
        !test::make_media_with_ffmpeg(out / "still.png", "-f lavfi -i testsrc2=size=32x18 -frames:v 1") ||
        !test::make_media_with_ffmpeg(out / "take.mov",
                                      "-f lavfi -i testsrc2=size=32x18:rate=25:duration=0.4 -pix_fmt yuv420p")) {
        GTEST_SKIP() << "ffmpeg cannot make the test media";
    }
    write_file(out / "fake.mov", "only the name of a movie");
    fs::create_symlink(out / "take.mov", out / "alias.mov");
    const std::vector<std::string> paths = {(out / "Takes/tone.wav").string(), (out / "still.png").string(),
                                            (out / "alias.mov").string(), (out / "fake.mov").string()};
    const ToolResult result =
        runtime::block_on(run_import_media(app, window, json{{"paths", paths}}.dump(), builtin_link_downloader()));
    ASSERT_FALSE(result.is_error) << result.text;
    const json answer = json::parse(result.text);
    ASSERT_EQ(answer["imported"].size(), 3u) << answer;
    EXPECT_EQ(answer["imported"][0]["file_name"], "tone.wav");
    EXPECT_EQ(answer["imported"][1]["file_name"], "still.png");
    // The file the link leads to enters the bin, not the link.
    EXPECT_EQ(answer["imported"][2]["file_name"], "take.mov");
    // Only the sound-only file is measured, over the whole file.
    const json& tone = answer["imported"][0];
    EXPECT_EQ(tone["has_audio"], true);
    EXPECT_EQ(tone["width"], 0);
    ASSERT_TRUE(tone.contains("levels")) << tone;
    if (tone["levels"].is_object()) {
        EXPECT_EQ(tone["levels"]["basis"], "the whole file at unity gain") << tone;
        EXPECT_LT(tone["levels"]["integrated_lufs"].get<double>(), 0.0) << tone;
    } else {
        ADD_FAILURE() << "levels unavailable: " << tone;
    }
    for (int i : {1, 2}) {
        EXPECT_FALSE(answer["imported"][i].contains("levels")) << answer["imported"][i];
        EXPECT_EQ(answer["imported"][i]["width"], 32);
    }
    EXPECT_EQ(answer["failures"],
              json::array({{{"error", "Agent tool rejected: outside the project only video, audio and image files are imported: " + paths[3]},
                            {"path", paths[3]}}}));
    const auto items = live().media_items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].file_path, fs::canonical(out / "take.mov").string());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::executor_media
