// The agent's point tracking tool on the real runtime: a dot that ffmpeg
// moves along a known path is followed from the point the agent names, and
// the positions land in the graphic as one agent edit.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_graphics_patch.hpp"
#include "graphics/graphic_anchor.hpp"
#include "src/graphics/track/graphic_edit_fixture.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::agent_tools::tools_graphics_patch {
namespace {

namespace ge = graphic_edit::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;

class AgentTrackPoint : public ge::GraphicEditFixture {
protected:
    static constexpr std::string_view kTracked =
        R"(<html><body><div data-composition-id="c" data-width="100" data-height="50" data-duration="4">)"
        R"(<i data-el="tavik-el-1" data-track="dot"></i></div></body></html>)";

    void SetUp() override {
        GraphicEditFixture::SetUp();
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ge::write(graphic_path_, kTracked);
        install(false);
    }

    ToolOutcome track(Json args) {
        ToolCall call;
        call.name = "track_graphic_point";
        call.args = args.dump();
        call.app = &app_;
        call.state = app_state_;
        return runtime::block_on(run_track_graphic_point(std::move(call)));
    }

    // The dot's top-left corner at source second t: 100 px, then 60 px a second
    // to the right and 20 px a second down.
    static double dot_x(double t) { return 100 + 60 * t; }
    static double dot_y(double t) { return 120 + 20 * t; }
};

TEST_F(AgentTrackPoint, FollowsADotAlongItsPathAsTheAgentsEdit) {
    const fs::path video = dir_ / "v.mp4";
    ASSERT_TRUE(test::make_media_with_ffmpeg(
        video, "-f lavfi -i color=black:s=640x360:r=25:d=5 -f lavfi -i color=white:s=24x24:r=25:d=5 "
               "-filter_complex [0][1]overlay=x=100+60*t:y=120+20*t -pix_fmt yuv420p -c:v libx264 -crf 12 -g 25"));
    auto probed = test::probe_media_item(video);
    ASSERT_TRUE(probed);
    types::ProjectState p = project();
    probed->id = p.media_items[0].id;
    p.media_items[0] = *probed;
    auto* clip = p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>();
    clip->source_in = ge::secs(0);
    clip->source_out = ge::secs(20);
    set_project(std::move(p));

    // The top-left corner at 1 s (frame 25).
    const ToolOutcome outcome = track({{"media_id", ge::kGraphic.to_string()},
                                       {"clip_id", ge::kClipA.to_string()},
                                       {"track", "dot"},
                                       {"at_sec", 1.0},
                                       {"x", (dot_x(1) + 1) / 640.0},
                                       {"y", (dot_y(1) + 1) / 360.0}});
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    EXPECT_EQ(answer["media_id"], ge::kGraphic.to_string());
    EXPECT_EQ(answer["forked"], false);
    EXPECT_EQ(answer["structure"]["tracks"][0]["track"], "dot");
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Agent: Track Point"});

    const std::string text = ge::read(graphic_path_);
    EXPECT_EQ(text.find("data-user-edited"), std::string::npos);
    const std::string key = " data-track-points=\"";
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t from = at + key.size();
    const auto samples = graphic_anchor::parse_samples(text.substr(from, text.find('"', from) - from));
    ASSERT_GT(samples.size(), 50u);
    for (const auto& sample : samples) {
        EXPECT_NEAR(sample[1] * 640, dot_x(sample[0]) + 1, 2.0) << "at " << sample[0];
        EXPECT_NEAR(sample[2] * 360, dot_y(sample[0]) + 1, 2.0) << "at " << sample[0];
    }
    const double followed = samples.back()[0] - samples.front()[0];
    EXPECT_DOUBLE_EQ(answer["followed_sec"].get<double>(), std::round(followed * 100) / 100);
    EXPECT_GT(followed, 2.5);

    // Past the picture's edge: the tracker's refusal, nothing changed.
    const ToolOutcome outside = track({{"media_id", ge::kGraphic.to_string()},
                                       {"clip_id", ge::kClipA.to_string()},
                                       {"track", "dot"},
                                       {"at_sec", 1.0},
                                       {"x", 1.01},
                                       {"y", 0.0}});
    EXPECT_TRUE(outside.is_error);
    EXPECT_EQ(undo_labels().size(), 1u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_patch
