// Sequence stops on the real renderer: an ffmpeg test picture that freezes
// for a while (its last frame cloned) is found at the seconds it stands
// still, from at most 150 rendered frames around the frames shown.

#include "agent/tools/sequence_stops.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "mlt_engine/compiler/compile_sequence.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::agent_tools::sequence_stops {
namespace {

namespace fx = state::editor::clip_fixture;

TEST(SequenceStopsRealRuntime, AFrozenStretchIsFoundAtItsSeconds) {
    // Two seconds of moving picture, then its last frame held for 1.5 s.
    const auto file = mlt::test::make_media(
        "stops_frozen.mp4",
        "-f lavfi -i testsrc=s=320x240:r=25:d=2,tpad=stop_mode=clone:stop_duration=1.5 -c:v libx264 -pix_fmt yuv420p");
    auto item = test::probe_media_item(file);
    ASSERT_TRUE(item.has_value());
    item->id = fx::uid(900);
    types::clip::Clip clip = fx::media(10, 1, fx::sec(0), types::Time::from_rational(7, 2));
    types::Sequence sequence = fx::sequence({fx::track(1, types::TrackType::Video, {clip})}, 25);
    sequence.width = 320;
    sequence.height = 240;
    const std::vector<types::MediaItem> media{*item};

    // Frames shown at 0.5, 1.5, 2.5 and 3 s: one merged window of 87 frames.
    const std::uint32_t shown[] = {12, 37, 62, 75};
    const std::vector<FrameWindow> around = windows(shown, 87, 25);
    ASSERT_EQ(around, (std::vector<FrameWindow>{{0, 87}}));

    std::optional<std::vector<double>> changes;
    std::string failure;
    // Renders block on the engine: off the test's main thread.
    std::thread([&] {
        auto graph = mlt_engine::compiler::compile_sequence(mlt::test::real_runtime(), sequence, media, {});
        if (!graph) {
            failure = graph.error().message();
            return;
        }
        changes = steps(*graph, around[0].first, around[0].end, ToolCtx{}, 25);
    }).join();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(changes.has_value());
    ASSERT_EQ(changes->size(), 87U);
    // The moving part changes every tenth of a second; the held part not.
    for (std::size_t i = 3; i < 48; ++i) EXPECT_GT((*changes)[i], 0.3) << i;
    for (std::size_t i = 53; i < 87; ++i) EXPECT_LT((*changes)[i], 0.3) << i;

    const std::vector<Track> window{{0, *changes}};
    const auto found = issue(window, std::vector<double>(60, 5), std::nullopt, 25);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->spans.size(), 1U);
    EXPECT_NEAR(found->spans[0].first, 1.96, 0.09);
    EXPECT_NEAR(found->spans[0].second, 3.48, 0.01);
    EXPECT_EQ(found->finding.at("kind"), "stands_still");

    // A cancelled call stops before the next frame.
    ToolCtx cancelled;
    cancelled.tool_call_id = "sequence-stops-cancelled";
    cancel_tool_call(*cancelled.tool_call_id);
    std::optional<std::vector<double>> none = std::vector<double>{};
    std::thread([&] {
        auto graph = mlt_engine::compiler::compile_sequence(mlt::test::real_runtime(), sequence, media, {});
        if (graph) none = steps(*graph, 0, 10, cancelled, 25);
    }).join();
    EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::sequence_stops
