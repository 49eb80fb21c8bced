// Importing ffmpeg-made media through `import_media` on the real engine:
// a clip with sound, a sound file and a picture come in as one batch whose
// facts match ffprobe's, announced once to the importing window; a file the
// engine cannot read fails the batch and adds nothing.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/probe.hpp"
#include "src/commands/media/import/import_fixture.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::media::import {
namespace {

namespace fs = std::filesystem;

class MediaImportRealRuntime : public testing::ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        if (HasFatalFailure()) return;
        app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    }
};

TEST_F(MediaImportRealRuntime, ABatchOfMediaMatchesFfprobe) {
    const fs::path dir = root / "Footage";
    fs::create_directories(dir);
    struct Made {
        fs::path file;
        std::string arguments;
    } made[] = {
        {dir / "clip.mp4",
         "-f lavfi -i testsrc2=size=64x36:rate=25:duration=1 -f lavfi -i sine=duration=1 -pix_fmt yuv420p "
         "-c:v libx264 -c:a aac -shortest"},
        {dir / "voice.wav", "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=0.5"},
        {dir / "still.png", "-f lavfi -i color=c=red:size=48x32 -frames:v 1"},
    };
    std::vector<std::string> paths;
    for (const Made& m : made) {
        ASSERT_TRUE(test::make_media_with_ffmpeg(m.file, m.arguments)) << m.file;
        paths.push_back(m.file.string());
    }

    auto items = import_ok({{"paths", paths}, {"expectedProjectRoot", root.string()}});
    ASSERT_EQ(items.size(), 3u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto oracle = test::probe_media_item(made[i].file);
        ASSERT_TRUE(oracle) << made[i].file;
        const types::MediaInfo& got = items[i].media_info;
        EXPECT_EQ(items[i].file_path, paths[i]);
        EXPECT_EQ(got.width, oracle->media_info.width) << paths[i];
        EXPECT_EQ(got.height, oracle->media_info.height) << paths[i];
        EXPECT_EQ(got.has_audio, oracle->media_info.has_audio) << paths[i];
        EXPECT_EQ(got.codec_video.empty(), oracle->media_info.codec_video.empty()) << paths[i];
        EXPECT_TRUE(items[i].playability.has_value());
    }
    EXPECT_EQ(items[0].media_info.codec_video, "h264");
    EXPECT_NEAR(items[1].media_info.duration, 0.5, 0.05);

    // All three in the bin that mirrors their folder, in one commit.
    const types::ProjectState project = live();
    ASSERT_EQ(project.media_items.size(), 3u);
    ASSERT_EQ(project.media_folders.size(), 1u);
    for (const auto& item : project.media_items) EXPECT_EQ(item.folder_id, project.media_folders[0].id);
    EXPECT_EQ(committed_kinds(), "media-bin-adopt-directory\nmedia-bin-import\n");
    auto sent = events("media-imported");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].label, "main");
    EXPECT_EQ(sent[0].payload.size(), 3u);
}

TEST_F(MediaImportRealRuntime, AnUnreadableFileFailsTheBatch) {
    const fs::path good = root / "tone.wav";
    ASSERT_TRUE(test::make_media_with_ffmpeg(good, "-f lavfi -i sine=duration=0.2"));
    const fs::path broken = root / "broken.mov";
    testing::write_file(broken, "this is no movie");
    const std::string got = import_error({{"paths", {good.string(), broken.string()}}});
    EXPECT_TRUE(got.starts_with("error:{\"code\":\"MediaProbe\"")) << got;
    EXPECT_TRUE(live().media_items.empty());
    EXPECT_TRUE(events("media-imported").empty());
}

}  // namespace
}  // namespace tavik::commands::media::import
