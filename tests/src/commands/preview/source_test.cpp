// get_source_frame through the dispatcher: the box at the preview scale,
// the scale check, the proxy that stands in for the source in proxy mode,
// and the size budget of source frames.

#include "commands/preview/source.hpp"

#include <gtest/gtest.h>

#include "thumbnails/thumbnail_source_frame.hpp"
#include "media_catalog/proxy_identity.hpp"
#include "src/commands/media_frame_command_fixture.hpp"
#include "src/commands/numbered_clip.hpp"

namespace tavik::commands::preview::source {
namespace {

namespace fs = std::filesystem;

class SourceFrame : public commands::testing::MediaFrameCommandTest {
protected:
    void SetUp() override {
        MediaFrameCommandTest::SetUp();
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    ipc::Answer frame(const types::MediaItem& media, double time, std::optional<double> scale) {
        nlohmann::json args{{"mediaId", media.id.to_string()}, {"timeSecs", time}};
        if (scale) args["scale"] = *scale;
        return call(dispatcher_, "get_source_frame", std::move(args));
    }
    // The PNG bytes of a JSON array answer.
    static std::vector<std::uint8_t> png_of(const ipc::Answer& answer) {
        const auto* json = std::get_if<ipc::AnswerJson>(&answer);
        if (json == nullptr) return {};
        return nlohmann::json::parse(json->text).get<std::vector<std::uint8_t>>();
    }
    ipc::CommandDispatcher dispatcher_;
};

// Files that do not exist: the MLT road answers, at the box it was given.
TEST_F(SourceFrame, TheBoxIsTheDisplaySizeAtThePreviewScale) {
    struct Case {
        std::uint32_t width, height;
        double aspect;
        std::optional<double> scale;
        std::uint32_t box_width, box_height;
    };
    const Case cases[] = {
        {640, 360, 1.0, std::nullopt, 640, 360},
        {1920, 1080, 1.0, 0.25, 480, 270},
        {1920, 1080, 1.0, 0.125, 240, 135},
        // 2559.36 rounds to 2559.
        {1920, 1080, 1.333, 1.0, 2559, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.scale.value_or(1)));
        types::MediaItem media = item((dir_.path() / "missing.mp4").string(), c.width, c.height);
        media.media_info.pixel_aspect_ratio = c.aspect;
        add_to_bin(media);
        const auto png = png_of(frame(media, 1.0, c.scale));
        ASSERT_GE(png.size(), 8u);
        EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
                  (std::vector<std::uint8_t>{137, 80, 78, 71, 13, 10, 26, 10}));
        std::lock_guard lock(script_->mutex);
        ASSERT_FALSE(script_->sizes.empty());
        EXPECT_EQ(script_->sizes.back().width, c.box_width);
        EXPECT_EQ(script_->sizes.back().height, c.box_height);
        EXPECT_EQ(script_->priorities.back(), 1);  // the source frame mode
    }

    types::MediaItem media = item((dir_.path() / "missing.mp4").string(), 1920, 1080);
    add_to_bin(media);
    EXPECT_EQ(ipc::testing::show(frame(media, 1.0, 0.3)),
              error("EditRejected", "invalid source preview geometry or scale 0.3; expected Full, 1/2, 1/4, or 1/8"));
    types::MediaItem audio = item((dir_.path() / "sound.wav").string(), 0, 0);
    add_to_bin(audio);
    EXPECT_EQ(ipc::testing::show(frame(audio, 1.0, std::nullopt)), "json:[]");
    types::MediaItem unknown = item("", 64, 36);
    EXPECT_EQ(ipc::testing::show(frame(unknown, 1.0, std::nullopt)),
              error("MediaNotFound", {{"media_id", unknown.id.to_string()}, {"path", ""}}));
    const std::string bad = ipc::testing::show(call(dispatcher_, "get_source_frame", {{"mediaId", "x"}, {"timeSecs", 0}}));
    EXPECT_TRUE(bad.starts_with(R"(error:{"code":"EditRejected","details":"invalid media_id: )")) << bad;
}

// A local proxy at half size stands in only in proxy mode; it is a real
// clip, the source is not, so the frame's size says which file answered.
TEST_F(SourceFrame, InProxyModeTheProxyAnswersAtItsOwnSize) {
    types::MediaItem media = item((dir_.path() / "media" / "clip.mov").string(), 128, 72);
    fs::create_directories(dir_.path() / "media");
    std::ofstream(media.file_path) << "not a movie";
    media.proxy_profile = types::ProxyProfile::Quality;
    const auto proxy = mlt_engine::proxy::proxy_path_for(dir_.path() / "proxies", media, *media.proxy_profile);
    ASSERT_TRUE(proxy) << proxy.error().to_string();
    fs::create_directories(proxy->parent_path());
    if (!test::make_numbered_clip(*proxy, 4.0, 64, 36)) GTEST_SKIP() << "ffmpeg could not make the proxy";
    media.proxy_path = proxy->string();
    add_to_bin(media);

    const auto from_source = png_size(png_of(frame(media, 1.0, 0.5)));
    ASSERT_TRUE(from_source);
    EXPECT_EQ(*from_source, (std::pair<std::uint32_t, std::uint32_t>{64, 36}));
    EXPECT_EQ(script_->renders(), 1u);  // the source cannot be decoded directly

    set_proxy_mode(true);
    const auto png = png_of(frame(media, 2.0, 0.5));
    const auto from_proxy = png_size(png);
    ASSERT_TRUE(from_proxy);
    EXPECT_EQ(*from_proxy, (std::pair<std::uint32_t, std::uint32_t>{32, 18}));
    EXPECT_EQ(script_->renders(), 1u);
    const auto green = png_centre_green(png);
    ASSERT_TRUE(green);
    EXPECT_NEAR(test::numbered_frame_of_green(std::uint8_t(*green)), 2.0 * test::kNumberedFps, 0.25 * test::kNumberedFps);
}

TEST(SourceFrameBudget, SixtyFourMebibytesOfRgbaAtMost) {
    struct Case {
        std::uint32_t width, height;
        std::string error;  // "" when within
    };
    const Case cases[] = {
        {4096, 4096, ""},
        {1, 1, ""},
        {4097, 4096, "Edit rejected: source frame dimensions 4097x4096 exceed the 64 MiB RGBA output budget"},
        {4294967295u, 4294967295u,
         "Edit rejected: source frame dimensions 4294967295x4294967295 exceed the 64 MiB RGBA output budget"},
        {0, 4096, "Edit rejected: source frame dimensions must be positive"},
        {4096, 0, "Edit rejected: source frame dimensions must be positive"},
    };
    for (const Case& c : cases) {
        const auto valid = thumbnail::validate_source_frame_dimensions(c.width, c.height);
        if (c.error.empty()) {
            EXPECT_TRUE(valid) << c.width << "x" << c.height;
        } else {
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error().to_string(), c.error);
        }
    }
}

}  // namespace
}  // namespace tavik::commands::preview::source
