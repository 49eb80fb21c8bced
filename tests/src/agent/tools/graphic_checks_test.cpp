// The findings a graphic's checks give the model: counters that show their
// end first, lurches told in their own or sequence seconds, and the
// reference match with its worst moments.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "agent/tools/graphic_counts.hpp"
#include "agent/tools/graphic_lurches.hpp"
#include "agent/tools/tools_graphics_match.hpp"

namespace tavik::commands::agent_tools {
namespace {

using Json = nlohmann::json;

TEST(GraphicCountsSplit, TakesNumberItemsOutOfTheSamples) {
    std::vector<graphic_counts::LayoutSample> samples{
        {0.0,
         {Json{{"kind", "box"}, {"node", 1}}, Json{{"kind", "number"}, {"node", 3}, {"value", 100}},
          Json{{"text", "no kind"}}, Json{{"kind", "number"}, {"node", 2}, {"value", 2.5}}}},
        {0.5,
         {Json{{"kind", "number"}, {"node", -1}, {"value", 1}}, Json{{"kind", "number"}, {"node", 1.5}, {"value", 1}},
          Json{{"kind", "number"}, {"node", "4"}, {"value", 1}}, Json{{"kind", "number"}, {"node", 4}},
          Json{{"kind", "number"}, {"node", 4.0}, {"value", -7}}, Json{{"kind", 7}}, Json("loose")}},
    };
    const auto readings = graphic_counts::split(samples);
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0].node, 3u);
    EXPECT_EQ(readings[0].value, 100);
    EXPECT_EQ(readings[1].node, 2u);
    EXPECT_EQ(readings[1].value, 2.5);
    EXPECT_EQ(readings[2].time_secs, 0.5);
    EXPECT_EQ(readings[2].node, 4u) << "a whole number written as 4.0 is a node";
    EXPECT_EQ(readings[2].value, -7);
    EXPECT_EQ(samples[0].items, (std::vector<Json>{Json{{"kind", "box"}, {"node", 1}}, Json{{"text", "no kind"}}}));
    EXPECT_EQ(samples[1].items, (std::vector<Json>{Json{{"kind", 7}}, Json("loose")}))
        << "unreadable number items leave too";
}

TEST(GraphicCountsResets, EndShownBeforeItIsCounted) {
    using Readings = std::vector<std::pair<double, double>>;
    const auto reset = graphic_counts::resets({{0, 100}, {0.1, 0}, {0.2, 50}, {0.3, 100}});
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, (Json{{"kind", "reset"},
                            {"text", "the number 100"},
                            {"detail", "shows 100 at 0.00 s, then 0 at 0.10 s, and counts back up by 0.30 s: put the "
                                       "count's first value (0) in the page, so the end is not shown before it is "
                                       "counted"}}));
    struct Case {
        Readings readings;
        bool found;
        const char* why;
    };
    const Case cases[] = {
        {{{0, 0}, {0.1, 0}, {0.2, 20}, {0.3, 40}, {0.4, 60}}, false, "a plain count up"},
        {{{0, 100}, {0.1, 60}, {0.2, 100}}, false, "60 is not below half"},
        {{{0, 100}}, false, "a single reading"},
        {{{0, 0}, {0.1, 0}, {0.2, 100}}, false, "the first positive value is the last reading"},
        {{{0, 100}, {0.1, 10}, {0.2, 20}}, false, "never back up"},
        {{{0, 100}, {0.1, 10}, {0.2, 99.9999999995}}, true, "back up within the tolerance"},
        {{{0, 100}, {0.1, 10}, {0.2, 99.99}}, false, "short of the first value"},
        {{{0, -5}, {0.1, 100}, {0.2, 70}, {0.3, 2}, {0.4, 1}, {0.5, 100}}, true, "the drop is the first below half"},
        {{}, false, "no readings"},
    };
    for (const Case& c : cases) EXPECT_EQ(graphic_counts::resets(c.readings).has_value(), c.found) << c.why;
    const auto later = graphic_counts::resets({{0, -5}, {0.1, 100}, {0.2, 70}, {0.3, 2}, {0.4, 1}, {0.5, 100}});
    ASSERT_TRUE(later);
    EXPECT_EQ((*later)["detail"],
              "shows 100 at 0.10 s, then 2 at 0.30 s, and counts back up by 0.50 s: put the count's first value (2) in "
              "the page, so the end is not shown before it is counted");
}

graphic_lurches::Lurch lurch(double at, std::string what, std::string from = "expo.out",
                             std::string to = "power2.in") {
    return {at, std::move(what), std::move(from), std::move(to)};
}

TEST(GraphicLurches, GroupsNamesAndTimes) {
    using graphic_lurches::LurchTimes;
    using graphic_lurches::told;
    EXPECT_EQ(told({lurch(1.0, "A"), lurch(1.01, "B"), lurch(1.02, "A"), lurch(1.03, "C"), lurch(1.0, "D"),
                    lurch(1.02, "E")},
                   {}),
              (std::vector<std::string>{"1.00 s A, D, B and 2 more (expo.out into power2.in)"}))
        << "ordered by at, stable: A and D at 1.00 s come first";
    EXPECT_EQ(told({lurch(3, "A"), lurch(3, "B"), lurch(3, "A"), lurch(3, "C"), lurch(3, "D"), lurch(3, "E")}, {}),
              (std::vector<std::string>{"3.00 s A, B, C and 2 more (expo.out into power2.in)"}));
    EXPECT_EQ(told({lurch(2.0, "A", "expo.out", "none"), lurch(2.02, "B", "sine.out", "back.in"), lurch(2.1, "C")}, {}),
              (std::vector<std::string>{"2.00 s A, B (expo.out into none)", "2.10 s C (expo.out into power2.in)"}))
        << "0.02 s apart is one group, named by its first lurch's eases";
    EXPECT_EQ(told({lurch(0.5, "A"), lurch(0.5, "B"), lurch(0.5, "C")}, {}),
              (std::vector<std::string>{"0.50 s A, B, C (expo.out into power2.in)"}));

    const LurchTimes placed{std::vector<graphic_lurches::LurchSegment>{{0, 2, 10, 12}}, std::nullopt};
    EXPECT_EQ(told({lurch(1.5, "Title")}, placed), (std::vector<std::string>{"11.50 s Title (expo.out into power2.in)"}));
    EXPECT_TRUE(told({lurch(2.0, "Title")}, placed).empty()) << "2.0 s is past the segment";
    const LurchTimes stretched{std::vector<graphic_lurches::LurchSegment>{{4, 4, 0, 1}, {0, 2, 10, 14}}, std::nullopt};
    EXPECT_EQ(told({lurch(0.5, "T")}, stretched), (std::vector<std::string>{"11.00 s T (expo.out into power2.in)"}));
    const LurchTimes windowed{placed.segments, std::pair{11.0, 11.5}};
    EXPECT_EQ(told({lurch(1.0, "a"), lurch(1.5, "b")}, windowed),
              (std::vector<std::string>{"11.00 s a (expo.out into power2.in)"}))
        << "11.50 s is outside [11, 11.5)";
}

TEST(GraphicLurches, RecordsAndTheReader) {
    const auto records = graphic_lurches::issues({lurch(0.25, "#logo")});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["kind"], "lurch");
    EXPECT_EQ(records[0]["text"], "0.25 s #logo (expo.out into power2.in)");
    EXPECT_EQ(records[0]["detail"],
              "Each eases a move to rest and the next tween sets off at speed the same way at once: the move dies and "
              "jerks on, which a viewer reads as lag. Make the two one move (one tween, one ease), or hand the speed "
              "over (the first ends moving: ease none)");
    EXPECT_TRUE(graphic_lurches::issues({}).empty());

    const auto read = graphic_lurches::read_lurches(
        R"([{"at":1.5,"what":"h1","from":"expo.out","to":"none","prop":"x"},{"at":2,"what":"p","from":"a","to":"b"}])");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].what, "h1");
    EXPECT_EQ(read[1].at, 2);
    EXPECT_TRUE(graphic_lurches::read_lurches(R"([{"at":1.5,"what":"h1","from":"expo.out","to":"none"},{"at":"x"}])")
                    .empty())
        << "one malformed element fails the whole list";
    EXPECT_TRUE(graphic_lurches::read_lurches("null").empty());
    EXPECT_TRUE(graphic_lurches::read_lurches("false").empty());
    EXPECT_TRUE(graphic_lurches::read_lurches("").empty());
}

namespace match = tools_graphics_match;

TEST(GraphicMatchGrid, FittedDiffAndPlace) {
    const match::LumaMap two_by_two{10, 20, 30, 40};
    EXPECT_EQ(match::fitted(two_by_two, 2, 2, 2, 2), two_by_two);
    EXPECT_EQ(match::fitted(two_by_two, 2, 2, 4, 2), (match::LumaMap{10, 10, 20, 20, 30, 30, 40, 40}));
    EXPECT_EQ(match::fitted(two_by_two, 2, 2, 1, 1), (match::LumaMap{10}));
    EXPECT_EQ(match::fitted(match::LumaMap{10, 20}, 2, 2, 2, 4), (match::LumaMap{10, 20, 10, 20, 0, 0, 0, 0}))
        << "beyond the map's bytes reads 0";
    EXPECT_TRUE(match::fitted(two_by_two, 2, 2, 0, 3).empty());

    // 16 × 8: two cells; the right one differs by 255 on a quarter of its pixels.
    match::LumaMap a(16 * 8, 0), b(16 * 8, 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 12; x < 16; ++x) b[std::size_t(y) * 16 + x] = 255;
    }
    const auto score = match::frame_diff(a, b, 16, 8);
    EXPECT_DOUBLE_EQ(score.worst, 25);
    EXPECT_DOUBLE_EQ(score.mean, 12.5);
    EXPECT_EQ(score.cell, 1u);
    const auto equal = match::frame_diff(a, a, 16, 8);
    EXPECT_EQ(equal.cell, 1u) << "an equal later cell replaces the earlier one";
    EXPECT_EQ(equal.worst, 0);
    // The short map reads 0; cells of 8 × 3 and 2 × 3, two thirds of each differing.
    const auto uneven = match::frame_diff(match::LumaMap(20, 255), match::LumaMap{}, 10, 3);
    EXPECT_DOUBLE_EQ(uneven.worst, 200.0 / 3);
    EXPECT_EQ(uneven.cell, 1u);
    EXPECT_DOUBLE_EQ(uneven.mean, 200.0 / 3);
    const auto none = match::frame_diff(a, b, 0, 8);
    EXPECT_EQ(none.worst, 0);
    EXPECT_EQ(none.mean, 0);
    EXPECT_EQ(none.cell, 0u);

    // The 96 × 54 grid: 12 × 7 cells.
    struct Case {
        std::size_t cell;
        const char* where;
    };
    for (const Case& c : {Case{0, "top left"}, Case{5, "top center"}, Case{11, "top right"}, Case{12 * 3 + 5, "center"},
                          Case{12 * 3, "middle left"}, Case{12 * 6 + 11, "bottom right"}, Case{999, "bottom left"}}) {
        EXPECT_EQ(match::place(c.cell, 96, 54), c.where) << c.cell;
    }
    EXPECT_EQ(match::place(0, 0, 0), "top left");
}

TEST(GraphicMatchOrder, WorstFirstStableAndSpread) {
    std::vector<match::PairScore> scores(6);
    scores[1].worst = 5;
    scores[4].worst = 5;
    scores[2].worst = 9;
    scores[5].worst = -0.0;
    EXPECT_EQ(match::frame_order(scores), (std::vector<std::size_t>{2, 1, 4, 0, 3, 5}))
        << "equal worst values keep frame order; -0 below +0 in the total order";

    const auto record = match::worst_frame(7, {12.345, 3, 0}, 2.2, 96, 54);
    EXPECT_EQ(record, (Json{{"time_sec", 0.7}, {"reference_sec", 2.9}, {"diff", 12.3}, {"where", "top left"}}));
}

// Graphic and reference frames alike but for a bright patch where the
// graphic differs, at the given frames.
match::LumaFrames frames_with_patches(std::size_t count, const std::vector<std::pair<std::size_t, int>>& patches) {
    match::LumaFrames frames{96, 54, std::vector<match::LumaMap>(count, match::LumaMap(96 * 54, 40))};
    for (const auto& [index, brightness] : patches) {
        for (int y = 0; y < 8; ++y) {
            for (int x = 88; x < 96; ++x) frames.maps[index][std::size_t(y) * 96 + x] = std::uint8_t(brightness);
        }
    }
    return frames;
}

TEST(GraphicMatchReference, PairsScoresAndChoosesApart) {
    const auto reference = frames_with_patches(40, {});
    const auto apart = match::reference_match(reference, frames_with_patches(20, {{3, 240}, {8, 200}}), 0);
    ASSERT_TRUE(apart);
    const auto& worst = (*apart)["worst"];
    ASSERT_GE(worst.size(), 2u);
    EXPECT_EQ(worst[0]["time_sec"], 0.3);
    EXPECT_EQ(worst[0]["where"], "top right");
    EXPECT_EQ(worst[1]["time_sec"], 0.8) << "frames 3 and 8 are 5 apart: both taken";
    EXPECT_EQ(worst.size(), 4u) << "then frames 13 and 18; the rest lie within 4 of those";
    EXPECT_EQ(worst[2]["where"], "bottom right") << "equal cells: the last one";
    EXPECT_EQ((*apart)["mean_diff"], 0.1);

    const auto near = match::reference_match(reference, frames_with_patches(8, {{3, 240}, {7, 200}}), 0);
    ASSERT_TRUE(near);
    EXPECT_EQ((*near)["worst"][0]["time_sec"], 0.3);
    for (const auto& frame : (*near)["worst"]) EXPECT_NE(frame["time_sec"], 0.7) << "frame 7 lies 4 from frame 3";

    // A start of 2.04 s pairs graphic frame k with reference frame k + 20;
    // the graphic's first 20 frames meet the reference's last 20.
    const auto shifted = match::reference_match(frames_with_patches(40, {{25, 240}}), frames_with_patches(30, {}), 2.04);
    ASSERT_TRUE(shifted);
    EXPECT_EQ((*shifted)["worst"][0]["time_sec"], 0.5);
    EXPECT_EQ((*shifted)["worst"][0]["reference_sec"], 2.5);
    EXPECT_EQ((*shifted)["mean_diff"], 0) << "one frame of 20 with 200 over 64 of 5184 pixels";
    EXPECT_TRUE((*shifted)["note"].get<std::string>().starts_with("Every frame 0.1 s apart against the reference"));

    EXPECT_FALSE(match::reference_match(reference, match::LumaFrames{}, 0)) << "no frame pairs";
    EXPECT_FALSE(match::reference_match(reference, frames_with_patches(5, {}), 4.0)) << "start past the reference";
    const auto negative = match::reference_match(reference, frames_with_patches(5, {}), -3);
    ASSERT_TRUE(negative) << "a start below 0 pairs from the reference's first frame";
    EXPECT_EQ((*negative)["mean_diff"], 0);

    // A graphic scanned at another size is fitted to the reference's grid.
    match::LumaFrames small{48, 27, std::vector<match::LumaMap>(3, match::LumaMap(48 * 27, 40))};
    const auto fitted = match::reference_match(reference, small, 0);
    ASSERT_TRUE(fitted);
    EXPECT_EQ((*fitted)["mean_diff"], 0);
    EXPECT_EQ((*fitted)["worst"][0]["where"], "bottom right") << "equal cells: the last one";
}

}  // namespace
}  // namespace tavik::commands::agent_tools
