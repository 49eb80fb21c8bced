#include "preview/monitors/program/playback/hw_lane/lane_decoder.hpp"

#include <gtest/gtest.h>

#include "src/commands/metal_preview/program/playback/hw_lane/scripted_decoder.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::playback::hw_lane {
namespace {

using test::DecoderLog;
using test::ProbedFrame;
using test::ScriptedDecoder;

constexpr double kD = 40'000;

// A 25 frames per second list with a keyframe every 12 frames, as ffprobe
// reports the test clip (checked in LaneFill.TheScriptMatchesTheProbedClip).
std::vector<ProbedFrame> gop12(std::size_t count) {
    std::vector<ProbedFrame> frames;
    for (std::size_t i = 0; i < count; ++i) frames.push_back({i * 40'000, i % 12 == 0});
    return frames;
}

struct Rig {
    std::shared_ptr<DecoderLog> log = std::make_shared<DecoderLog>();
    ScriptedDecoder* scripted = nullptr;
    LaneDecoder lane;

    explicit Rig(std::size_t frames = 250)
        : lane("clip.mp4", make(frames), FrameMemory(std::uint64_t{1} << 24)) {}

    std::unique_ptr<PlaybackDecoder> make(std::size_t frames) {
        auto decoder = std::make_unique<ScriptedDecoder>(gop12(frames), log);
        scripted = decoder.get();
        return decoder;
    }
    // As the lane starts a fill: a seek to its start, then a fresh window.
    void start(std::uint64_t from, std::uint64_t to, std::uint32_t stride = 1) {
        ASSERT_TRUE(scripted->seek_ms(static_cast<std::uint32_t>(from / 1000), kOperationTimeout));
        log->ops.clear();
        lane.last.reset();
        lane.walking_to = to;
        lane.fill = {true, from, to};
        lane.fill_frame_duration = kD;
        lane.next_keep = from;
        lane.stride = stride;
    }
    std::optional<std::uint64_t> step(std::uint64_t target) {
        auto result = lane.fill_step(32, 18, target);
        EXPECT_TRUE(result) << (result ? "" : result.error());
        if (!result || !*result) return std::nullopt;
        EXPECT_EQ((*result)->second->bytes.size(), 32u * 18u * 4u);
        EXPECT_EQ((*result)->second->stride, 32u * 4u);
        return (*result)->first;
    }
};

TEST(LaneFill, TheScriptMatchesTheProbedClip) {
    tavik::test::ScratchDir dir("hw-lane-fill");
    const auto clip = test::make_gop_clip(dir.path(), 12, 4);
    if (clip.empty()) GTEST_SKIP() << "ffmpeg cannot encode the test clip";
    const auto probed = test::probe_frames(clip);
    const auto scripted = gop12(100);
    ASSERT_EQ(probed.size(), scripted.size());
    for (std::size_t i = 0; i < probed.size(); ++i) {
        EXPECT_EQ(probed[i].pts, scripted[i].pts) << i;
        EXPECT_EQ(probed[i].key, scripted[i].key) << i;
    }
}

TEST(LaneFill, WithoutAWindowNothingIsDecoded) {
    Rig rig;
    auto result = rig.lane.fill_step(32, 18, 1'000'000);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_TRUE(rig.log->ops.empty());
}

TEST(LaneFill, TheLandingFrameIsDecodedFirstThenTheDecoderCatchesUpBySkips) {
    Rig rig;
    rig.start(1'400'000, 1'520'000);  // lands on the keyframe at 0.96 s
    EXPECT_EQ(rig.step(1'520'000), 960'000u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rig.step(1'520'000), std::nullopt);  // 1.00 … 1.36 s
    EXPECT_EQ(rig.step(1'520'000), 1'400'000u);
    EXPECT_EQ(rig.step(1'520'000), 1'440'000u);
    EXPECT_EQ(rig.step(1'520'000), 1'480'000u);
    EXPECT_TRUE(rig.lane.fill.active);
    EXPECT_EQ(rig.step(1'520'000), 1'520'000u);
    EXPECT_FALSE(rig.lane.fill.active);
    EXPECT_EQ(rig.lane.walking_to, std::nullopt);

    std::vector<std::string> expected{"next"};
    expected.insert(expected.end(), 10, "skip_all");
    expected.insert(expected.end(), 4, "next");
    EXPECT_EQ(rig.log->ops, expected);
    const auto held = rig.lane.memory.pts_in_order();
    EXPECT_EQ(std::vector<std::uint64_t>(held.begin(), held.end()),
              (std::vector<std::uint64_t>{960'000, 1'400'000, 1'440'000, 1'480'000, 1'520'000}));
}

TEST(LaneFill, FarBelowTheWindowTheDecoderMayDropFrames) {
    const std::uint64_t start = 2'400'000;
    const struct {
        std::uint64_t last;
        const char* op;
    } cases[] = {
        {0, "skip"},
        {start - 24 * 40'000, "skip"},
        {start - 23 * 40'000, "skip_all"},
        {start - 2 * 40'000, "skip_all"},
        {start - 60'000, "next"},  // 1.5 frames below is no longer catching up
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.start(start, start + 400'000);
        rig.lane.last = c.last;
        rig.scripted->place_at(static_cast<std::size_t>(c.last / 40'000) + 1);
        rig.lane.fill_step(32, 18, start);
        ASSERT_EQ(rig.log->ops.size(), 1u);
        EXPECT_EQ(rig.log->ops[0], c.op) << c.last;
    }
}

TEST(LaneFill, WhereEachStepEndsTheWindow) {
    {
        // A catch-up skip that reaches the end ends the fill and leaves
        // walking_to alone.
        Rig rig;
        rig.start(2'000'000, 1'000'000);
        rig.lane.last = 0;
        rig.scripted->place_at(25);
        EXPECT_EQ(rig.step(1'000'000), std::nullopt);
        EXPECT_FALSE(rig.lane.fill.active);
        EXPECT_EQ(rig.lane.walking_to, 1'000'000u);
    }
    {
        // A strided skip that reaches the end clears walking_to as well.
        Rig rig;
        rig.start(1'000'000, 1'080'000, 3);
        rig.lane.last = 1'000'000;
        rig.lane.next_keep = 1'120'000;
        rig.scripted->place_at(27);
        EXPECT_EQ(rig.step(1'080'000), std::nullopt);
        EXPECT_EQ(rig.log->ops, std::vector<std::string>{"skip"});
        EXPECT_FALSE(rig.lane.fill.active);
        EXPECT_EQ(rig.lane.walking_to, std::nullopt);
    }
}

TEST(LaneFill, AStrideOfThreeKeepsOneFrameInThree) {
    Rig rig;
    rig.start(960'000, 1'440'000, 3);  // lands exactly on the keyframe
    std::vector<std::uint64_t> kept;
    for (int i = 0; i < 40 && rig.lane.fill.active; ++i) {
        if (auto pts = rig.step(1'440'000)) kept.push_back(*pts);
    }
    EXPECT_EQ(kept, (std::vector<std::uint64_t>{960'000, 1'080'000, 1'200'000, 1'320'000, 1'440'000}));
    EXPECT_EQ(rig.log->ops, (std::vector<std::string>{"next", "skip", "skip", "next", "skip", "skip", "next", "skip",
                                                      "skip", "next", "skip", "skip", "next"}));
    // The kept frames are sparse: a plain scrub drops them.
    rig.lane.memory.remember(2'000'000, 32, 18, nullptr, 0, false);
    rig.lane.memory.forget_sparse();
    EXPECT_EQ(rig.lane.memory.pts_in_order(), std::deque<std::uint64_t>{2'000'000});
}

TEST(LaneFill, DecoderErrorsAreHandedBackUnchanged) {
    Rig rig;
    rig.start(960'000, 1'440'000);
    rig.scripted->fail_next = "FFmpeg could not decode";
    auto result = rig.lane.fill_step(32, 18, 1'000'000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "FFmpeg could not decode");
    EXPECT_TRUE(is_end_of_source("MLT could not probe media at x: no frame at the requested keyframe"));
    EXPECT_FALSE(is_end_of_source(result.error()));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
