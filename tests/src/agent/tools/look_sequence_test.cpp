// look_at_sequence without a render: the look frames on a frame grid, the
// sheet split, the time labels and timecode note, the strict arguments and
// the refusals the dispatcher passes on before anything renders.

#include <cmath>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/look_sequence.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "runtime/runtime.hpp"
#include "server/kept_previews.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "support/one_clip_sequence.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::look_sequence {
namespace {

using Json = nlohmann::json;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(LookSequenceFrames, TimesAndEditPointsLandOnTheGrid) {
    const mlt_engine::MltFrameGrid grid{30, 1, 150};  // 5 s at 30 fps
    struct Row {
        std::vector<double> edits;
        std::optional<std::vector<double>> times;
        std::vector<std::uint32_t> frames;
        std::size_t total;
    };
    const Row rows[] = {
        // 5 s maps to 150, clamped to the last frame; 0 and 149 are added.
        {{0, 5}, std::nullopt, {0, 149}, 2},
        {{0, 5}, std::vector<double>{}, {0, 149}, 2},
        {{0, 5}, std::vector<double>{1.0, 1.0, 2.0}, {30, 60}, 2},
        // Not one finite time: the edit points (with both ends) are used.
        {{2, 3}, std::vector<double>{kNaN, kInf, -kInf}, {0, 60, 90, 149}, 4},
        // Below zero looks at the first frame, past the end at the last.
        {{}, std::vector<double>{-4.0, 99.0}, {0, 149}, 2},
        // 1/3 s is frame 10 despite 1/3 × 30 falling just short of 10.
        {{}, std::vector<double>{1.0 / 3.0}, {10}, 1},
    };
    for (const Row& row : rows) {
        const LookFrames got = look_frames(grid, row.edits, row.times);
        EXPECT_EQ(got.frames, row.frames);
        EXPECT_EQ(got.total, row.total);
    }
    // 45 distinct frames: the first 30 are looked at, all 45 counted.
    std::vector<double> edits;
    for (int i = 1; i <= 43; ++i) edits.push_back(i * 0.1);
    const LookFrames many = look_frames(grid, edits, std::nullopt);
    EXPECT_EQ(many.total, 45U);
    ASSERT_EQ(many.frames.size(), 30U);
    EXPECT_EQ(many.frames.front(), 0U);
    EXPECT_EQ(many.frames.back(), 87U);
    // A grid without a rate places nothing.
    EXPECT_EQ(look_frames({0, 1, 1}, std::vector<double>{1.0}, std::vector<double>{2.0}).frames,
              std::vector<std::uint32_t>{});
}

TEST(LookSequenceFrames, SheetsHoldAtMostTenInEvenShares) {
    const std::pair<std::size_t, std::pair<std::size_t, std::size_t>> rows[] = {
        {30, {3, 10}}, {25, {3, 9}}, {11, {2, 6}}, {10, {1, 10}}, {1, {1, 1}}, {0, {1, 1}}};
    for (const auto& [n, split] : rows) EXPECT_EQ(sheet_split(n), split) << n;
}

TEST(LookSequenceLabels, FramesCountOnTheWholeRate) {
    struct Row {
        double t, rate;
        const char* label;
    };
    const Row rows[] = {
        {61.5, 30, "00:01:01:15"}, {12.5, 0, "12.50s"}, {12.5, kNaN, "12.50s"}, {3725.0, 25, "01:02:05:00"},
        {1.0, 29.97, "00:00:01:00"}, {-2.5, 24, "00:00:02:12"}, {0.5, 0.4, "00:00:00:00"},
    };
    for (const Row& row : rows) EXPECT_EQ(time_label(row.t, row.rate), row.label) << row.t << " @ " << row.rate;

    EXPECT_EQ(timecodes_note(30), "HH:MM:SS:FF at 30 fps: FF counts frames 00-29, not hundredths of a second "
                                  "(00:00:01:29, then 00:00:02:00)");
    EXPECT_NE(timecodes_note(29.97).value().find("at 29.97 fps: FF counts frames 00-29"), std::string::npos);
    EXPECT_NE(timecodes_note(1).value().find("frames 00-00"), std::string::npos);
    EXPECT_FALSE(timecodes_note(0));
    EXPECT_FALSE(timecodes_note(kInf));
}

TEST(LookSequenceArgs, KeysAreReadStrictly) {
    auto plain = read_args(R"({"times":[1,2.5],"other":1})");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->times, (std::vector<double>{1, 2.5}));
    EXPECT_FALSE(plain->reference);
    auto array = read_args(R"([[3], "clip"])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->times, std::vector<double>{3});
    EXPECT_EQ(array->reference, "clip");
    ASSERT_TRUE(read_args(""));
    ASSERT_TRUE(read_args(R"({"times":null})"));
    for (const char* bad : {R"({"times":[1],"times":[2]})", R"({"times":"1"})", R"({"times":[1, "x"]})",
                            R"({"reference":5})", "[1,2", R"({} x)"}) {
        EXPECT_FALSE(read_args(bad)) << bad;
    }
}

TEST(LookSequenceSummary, KeysFollowTimesAndSheets) {
    types::Sequence sequence = test::one_clip_sequence({.media = utils::Uuid::v4(), .fps = 30});
    const std::vector<double> times{0, 1.0};
    const Json without = summarize(sequence, times, 45, false, {{0x89, 'P'}});
    EXPECT_EQ(without["edit_points"], 45);
    EXPECT_EQ(without["not_shown"], "43 later edit point(s) beyond the first 2; pass times to see them");
    EXPECT_EQ(without["moments"], "2 moment(s) in 1 picture(s), tiles left to right then top to bottom, each with "
                                  "its timeline time under it: 00:00:00:00, 00:00:01:00");
    ASSERT_EQ(without["frames"].size(), 1U);
    EXPECT_EQ(without["frames"][0]["label"], "One clip");
    const std::string id = without["frames"][0]["local_image_id"];
    EXPECT_EQ(server::kept_previews::take_preview_png(id), (std::vector<std::uint8_t>{0x89, 'P'}));
    EXPECT_EQ(without["basis"], std::string(kBasis));

    const Json with = summarize(sequence, times, 2, true, {{1}, {2}, {3}});
    EXPECT_FALSE(with.contains("edit_points"));
    EXPECT_FALSE(with.contains("not_shown"));
    EXPECT_EQ(with["frames"][2]["label"], "One clip (3 of 3)");
    // Keys in byte order, as every tool result.
    EXPECT_EQ(with.dump().rfind(R"({"basis":)", 0), 0U);
    sequence.fps = 0;
    EXPECT_FALSE(summarize(sequence, times, 2, true, {{1}}).contains("timecodes"));
}

TEST(LookSequenceEditPoints, OnlyVisibleVideoTracksCount) {
    types::Sequence sequence = test::with_audio_track(
        test::one_clip_sequence({.media = utils::Uuid::v4(), .fps = 30, .start = 2, .length = 3}));
    EXPECT_EQ(edit_points(sequence), (std::vector<double>{2, 5}));
    sequence.tracks[0].is_visible = false;
    EXPECT_TRUE(edit_points(sequence).empty());
}

TEST(LookSequenceReference, OnlyAStillPastTheReferenceEndIsLeftBlank) {
    using tools_graphics_preview::Picture;
    using tools_graphics_preview::ReferenceSpan;
    const auto failed = [] { return std::expected<Picture, std::string>(std::unexpected("no frame")); };
    auto kept = reference_tile(Picture{std::vector<std::uint8_t>(4, 7), 1, 1}, std::nullopt, 9);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->width, 1U);
    struct Row {
        std::optional<ReferenceSpan> span;
        double t;
        bool blank;  // else the call fails
    };
    const Row rows[] = {
        {ReferenceSpan{2.0, 30.0}, 1.98, true},    // inside the last frame's time
        {ReferenceSpan{2.0, 30.0}, 1.96, false},   // before it: a real failure
        {ReferenceSpan{2.0, std::nullopt}, 1.5, true},  // no rate counts as one frame a second
        {ReferenceSpan{2.0, 0.5}, 1.5, true},      // a rate under one counts as one
        {std::nullopt, 50.0, false},              // an unknown span never excuses a failure
    };
    for (const Row& row : rows) {
        auto tile = reference_tile(failed(), row.span, row.t);
        EXPECT_EQ(tile.has_value(), row.blank) << row.t;
        if (tile) {
            EXPECT_FALSE(*tile);
        }
    }
    auto refused = reference_tile(failed(), std::nullopt, 1.234);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Agent tool rejected: the reference frame at 1.23 s did not render (no "
                                           "frame); no picture of it was made, so look again");
    EXPECT_EQ(reference_label("/media/ref clip.mov"), "ref clip.mov");
    EXPECT_EQ(reference_label("/"), "/");
}

TEST(LookSequenceTool, RefusalsComeBeforeAnyRender) {
    ipc::testing::FakeApp app;
    auto state = state::app::AppState::create(types::ProjectState{}, 10);
    const auto call = [&](std::string args) {
        return runtime::block_on(dispatch_tool(ToolCall{"look_at_sequence", std::move(args), &app, state, {}}));
    };
    const ToolOutcome bad = call(R"({"times":[1],"times":[2]})");
    ASSERT_TRUE(bad.is_error);
    EXPECT_EQ(Json::parse(bad.result)["error"].get<std::string>().rfind("invalid args for look_at_sequence: ", 0), 0U);
    const ToolOutcome no_engine = call("{}");
    ASSERT_TRUE(no_engine.is_error);
    EXPECT_EQ(Json::parse(no_engine.result)["error"], "Agent tool rejected: the render engine is not available");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_sequence
