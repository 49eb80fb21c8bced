// The page's point tracking command through the dispatcher on the real
// runtime: a white square sliding over black, made by ffmpeg, is followed
// frame by frame from the point picked on its corner.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "graphics/graphic_anchor.hpp"
#include "graphics/track/graphic_track.hpp"
#include "src/graphics/track/graphic_edit_fixture.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::graphic_track {
namespace {

namespace ge = graphic_edit::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

class TrackGraphicPointCommand : public ge::GraphicEditFixture {
protected:
    static constexpr std::string_view kTracked =
        R"(<html><body><div data-composition-id="c" data-width="100" data-height="50" data-duration="4">)"
        R"(<i data-el="tavik-el-1" data-track="dot"></i></div></body></html>)";

    void SetUp() override {
        GraphicEditFixture::SetUp();
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        ge::write(graphic_path_, kTracked);
        install(false);
    }

    // The square's left edge in frame n of the 25 fps source.
    static double square_left(int n) { return 100 + 4.0 * n; }
};

TEST_F(TrackGraphicPointCommand, FollowsTheSquareTheUserPicked) {
    const fs::path video = dir_ / "v.mp4";
    ASSERT_TRUE(test::make_media_with_ffmpeg(
        video, "-f lavfi -i color=black:s=640x360:r=25:d=5 -f lavfi -i color=white:s=40x40:r=25:d=5 "
               "-filter_complex [0][1]overlay=x=100+n*4:y=150 -pix_fmt yuv420p -c:v libx264 -crf 12 -g 25"));
    auto probed = test::probe_media_item(video);
    ASSERT_TRUE(probed);
    types::ProjectState p = project();
    probed->id = p.media_items[0].id;
    p.media_items[0] = *probed;
    auto* clip = p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>();
    clip->source_in = ge::secs(0);
    clip->source_out = ge::secs(20);
    set_project(std::move(p));

    // The corner at 0.5 s, frame 13 (12.5 rounded away from zero).
    const json answer = ok("track_graphic_point", {{"mediaId", ge::kGraphic.to_string()},
                                                   {"clipId", ge::kClipA.to_string()},
                                                   {"track", "dot"},
                                                   {"atSecs", 0.5},
                                                   {"x", (square_left(13) + 1) / 640.0},
                                                   {"y", 151 / 360.0}});
    EXPECT_EQ(answer["forked"], false);
    EXPECT_EQ(answer["structure"]["tracks"][0]["name"], "dot");

    const std::string text = ge::read(graphic_path_);
    const std::string key = " data-track-points=\"";
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t from = at + key.size();
    const auto samples = graphic_anchor::parse_samples(text.substr(from, text.find('"', from) - from));
    ASSERT_GT(samples.size(), 50u);
    for (const auto& sample : samples) {
        const int n = static_cast<int>(std::lround(sample[0] * 25));
        EXPECT_NEAR(sample[1] * 640, square_left(n) + 1, 2.0) << "frame " << n;
        EXPECT_NEAR(sample[2] * 360, 151, 2.0) << "frame " << n;
    }
}

}  // namespace
}  // namespace tavik::graphic_track
