// The pace faults of a graphic from what its page reports: the four kinds
// at and around their limits, their sentences and advice, the refusal with
// its end hint, the pace chosen by the composition root, and what the page's
// lists read as. The same checks on real pages are in
// graphic_page_checks_engine_test.cpp.

#include "agent/tools/graphic_stills.hpp"

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools::graphic_stills {
namespace {

std::vector<std::string> texts_of(const std::vector<Fault>& found) {
    std::vector<std::string> texts;
    for (const Fault& fault : found) texts.push_back(describe(fault));
    return texts;
}

struct FaultRow {
    const char* name;
    std::vector<Still> stills;
    std::vector<Move> moves;
    bool end_card;
    double duration;
    std::vector<std::string> texts;
};

TEST(GraphicStillFaults, FollowTheTable) {
    const std::vector<FaultRow> rows{
        {"nothing reported", {}, {}, false, 10, {}},
        {"a 3.5 s final hold",
         {{0.0, 1.2}, {6.5, 10.0}},
         {},
         false,
         10,
         {"nothing changes 6.50-10.00 s: the last change lands at 6.50 s and the graphic holds 3.50 s to its end"}},
        {"hold and front-loading",
         {{4.9, 10.0}},
         {},
         false,
         10,
         {"nothing changes 4.90-10.00 s: the last change lands at 4.90 s and the graphic holds 5.10 s to its end",
          "everything has landed by 4.90 s of 10.00 s (49% of the length)"}},
        {"a hold of exactly the limit", {{7.0, 10.0}}, {}, false, 10, {}},
        {"landing just before half the length",
         {{2.49, 5.0}},
         {},
         false,
         5,
         {"everything has landed by 2.49 s of 5.00 s (50% of the length)"}},
        {"landing within a millisecond of half", {{0.0, 0.3}, {2.4995, 5.0}}, {}, false, 5, {}},
        {"end card: hold but never front-loaded",
         {{0.0, 1.1}, {1.5, 4.0}},
         {},
         true,
         4,
         {"nothing changes 1.50-4.00 s: the last change lands at 1.50 s and the graphic holds 2.50 s to its end"}},
        {"a middle still of exactly 4 s", {{1.0, 5.0}, {5.5, 6.0}}, {}, false, 6, {}},
        {"a middle still of 4.01 s", {{1.0, 5.01}, {5.5, 6.0}}, {}, false, 6, {"nothing changes 1.00-5.01 s (4.01 s)"}},
        {"a long still reaching the end",
         {{0.0, 0.5}, {1.0, 5.9995}},
         {},
         false,
         6,
         {"nothing changes 1.00-6.00 s: the last change lands at 1.00 s and the graphic holds 5.00 s to its end",
          "everything has landed by 1.00 s of 6.00 s (17% of the length)"}},
        {"a still from 0 is no last change", {{0.001, 10.0}}, {}, false, 10, {}},
        {"two dead stretches in still order",
         {{0.5, 5.0}, {5.5, 10.0}, {10.5, 12.0}},
         {},
         false,
         12,
         {"nothing changes 0.50-5.00 s (4.50 s)", "nothing changes 5.50-10.00 s (4.50 s)"}},
        {"moves at and over their limits",
         {},
         {{"#a", 1.0, 0.8, false},
          {"#b", 2.0, 0.81, false},
          {"a number", 3.0, 1.0, true},
          {"a number", 4.0, 1.01, true}},
         false,
         10,
         {"#b moves for 0.81 s from 2.00 s", "a number counts up for 1.01 s from 4.00 s"}},
        {"kinds in order 0, 1, 2, 3",
         {{0.2, 4.5}, {4.7, 12.0}},
         {{"#t", 0.0, 2.0, false}},
         false,
         12,
         {"nothing changes 0.20-4.50 s (4.30 s)",
          "nothing changes 4.70-12.00 s: the last change lands at 4.70 s and the graphic holds 7.30 s to its end",
          "everything has landed by 4.70 s of 12.00 s (39% of the length)", "#t moves for 2.00 s from 0.00 s"}},
    };
    for (const FaultRow& row : rows) {
        const Pace& pace = row.end_card ? end_card_pace() : default_pace();
        const auto found = faults(row.stills, row.moves, pace.front_loaded_check, row.duration, pace.hold_limit);
        EXPECT_EQ(texts_of(found), row.texts) << row.name;
    }
}

TEST(GraphicStillFaults, IssuesCarryTheirKindAndAdvice) {
    const Fault dead{.kind = FaultKind::DeadStretch, .a = 0.5, .b = 5.0};
    const Fault hold{.kind = FaultKind::FinalHold, .a = 6.5, .b = 10.0};
    const Fault front{.kind = FaultKind::FrontLoaded, .a = 2.4, .b = 5.0};
    const Fault slow{.kind = FaultKind::SlowMove, .a = 1.0, .b = 1.5, .what = "#t"};
    EXPECT_EQ(issue(dead, default_pace()),
              (nlohmann::json{{"kind", "dead_stretch"},
                              {"text", "nothing changes 0.50-5.00 s (4.50 s)"},
                              {"detail",
                               "on the reference channels a scene lands one thing about every 0.9 s and "
                               "never holds past 4 s: bring the next item in (a comparison value, the "
                               "context line) instead of waiting; a source line is not an item"}}));
    EXPECT_EQ(issue(hold, default_pace())["kind"], "dead_stretch");
    EXPECT_EQ(issue(hold, default_pace())["detail"], default_pace().advice);
    EXPECT_EQ(issue(hold, end_card_pace())["detail"],
              "an ad's end card lands whole and cuts about 1 s after its last move (two reference ads: 0.5 and "
              "0.85 s): end it there instead of holding it or landing more");
    EXPECT_EQ(issue(front, default_pace())["kind"], "front_loaded");
    EXPECT_EQ(issue(front, default_pace())["text"], "everything has landed by 2.40 s of 5.00 s (48% of the length)");
    EXPECT_EQ(issue(slow, default_pace())["kind"], "slow_move");
    EXPECT_EQ(issue(slow, default_pace())["detail"],
              "a move lands in about 0.3 s on the reference channels (0.2-0.8 s): make it 0.3-0.45 s with an "
              "ease-out; a number lands whole rather than counting up (1 of 35 references counts, in about 1 s)");
}

std::string refusal_for(std::vector<Still> stills, std::vector<Move> moves, const Pace& pace, double duration) {
    return refusal(faults(stills, moves, pace.front_loaded_check, duration, pace.hold_limit), pace);
}

TEST(GraphicStillRefusal, EndsAtTheHintedDuration) {
    const std::string hold = refusal_for({{0.0, 1.2}, {6.5, 10.0}}, {}, default_pace(), 10);
    EXPECT_EQ(hold,
              "off the reference channels' pace: nothing changes 6.50-10.00 s: the last change lands at 6.50 s "
              "and the graphic holds 3.50 s to its end. " +
                  std::string(default_pace().advice) +
                  ". With nothing more to land, end at data-duration=\"8.5\". Nothing was saved or placed");
    struct HintRow {
        const char* name;
        std::vector<Still> stills;
        const Pace* pace;
        double duration;
        const char* hint;
    };
    const std::vector<HintRow> rows{
        {"held and front-loaded", {{4.9, 10.0}}, &default_pace(), 10, "end at data-duration=\"6.9\"."},
        {"twice the last change is sooner", {{1.0, 6.0}}, &default_pace(), 6, "end at data-duration=\"2.0\"."},
        {"end card", {{0.0, 1.1}, {1.5, 4.0}}, &end_card_pace(), 4, "end at data-duration=\"2.5\"."},
        {"rounded down to a tenth", {{3.33, 8.0}}, &end_card_pace(), 8, "end at data-duration=\"4.3\"."},
    };
    for (const HintRow& row : rows) {
        const std::string message = refusal_for(row.stills, {}, *row.pace, row.duration);
        EXPECT_NE(message.find(std::string(" With nothing more to land, ") + row.hint + " Nothing was saved or placed"),
                  std::string::npos)
            << row.name << ": " << message;
    }
}

TEST(GraphicStillRefusal, NamesEveryFaultAndEachAdviceOnce) {
    const std::string still_advice = issue({.kind = FaultKind::DeadStretch}, default_pace())["detail"];
    const std::string twice = refusal_for({{0.5, 5.0}, {5.5, 10.0}, {10.5, 12.0}}, {}, default_pace(), 12);
    EXPECT_EQ(twice,
              "off the reference channels' pace: nothing changes 0.50-5.00 s (4.50 s); nothing changes "
              "5.50-10.00 s (4.50 s). " +
                  still_advice + ". Nothing was saved or placed");

    // Front-loaded with the hold inside the limit: no end hint, the two
    // sentences run straight into the closing one.
    const std::string front = refusal_for({{0.0, 0.4}, {2.4, 5.0}}, {}, default_pace(), 5);
    const std::string landing = issue({.kind = FaultKind::FrontLoaded, .a = 2.4, .b = 5}, default_pace())["detail"];
    EXPECT_EQ(front,
              "off the reference channels' pace: everything has landed by 2.40 s of 5.00 s (48% of the "
              "length). " +
                  landing + ". Nothing was saved or placed");

    const std::string mixed = refusal_for({{0.0, 1.2}, {6.5, 10.0}}, {{"#t", 1.0, 1.2, false}}, default_pace(), 10);
    EXPECT_NE(mixed.find("to its end; #t moves for 1.20 s from 1.00 s. " + std::string(default_pace().advice) +
                         "; a move lands"),
              std::string::npos)
        << mixed;
}

TEST(GraphicStillPace, ComesFromTheCompositionRoot) {
    EXPECT_TRUE(pace_of_text(R"(<div data-composition-id="x" data-role="end-card" data-duration="4">)").end_card);
    EXPECT_TRUE(
        pace_of_text(R"(<p data-role="end-card"></p><div data-composition-id='x' data-role='end-card'>)").end_card);
    EXPECT_FALSE(pace_of_text(R"(<p data-role="end-card"></p><div data-composition-id="x">)").end_card);
    EXPECT_FALSE(pace_of_text(R"(<div data-composition-id="x" data-role="End-Card">)").end_card);
    EXPECT_FALSE(pace_of_text(R"(<div data-role="end-card">)").end_card);
    EXPECT_EQ(end_card_pace().hold_limit, 2.0);
    EXPECT_EQ(end_card_pace().end_offset, 1.0);
    EXPECT_FALSE(end_card_pace().front_loaded_check);
    EXPECT_EQ(default_pace().hold_limit, 3.0);
    EXPECT_EQ(default_pace().end_offset, 2.0);
    EXPECT_TRUE(default_pace().front_loaded_check);

    test::ScratchDir dir("graphic-stills-pace");
    test::write_text(dir.path() / "card.html", R"(<div data-composition-id="x" data-role="end-card">)");
    EXPECT_TRUE(pace_of(dir.path() / "card.html").end_card);
    EXPECT_FALSE(pace_of(dir.path() / "missing.html").end_card);
    EXPECT_FALSE(pace_of(dir.path()).end_card);
}

TEST(GraphicStillPage, ListsReadAsThePageGivesThem) {
    const auto moves = tavik::json::from_text<std::vector<Move>>(
        R"([{"what":"#a","start":1,"duration":0.5,"extra":true},{"what":"a number","start":0,"duration":2,"count":true}])");
    ASSERT_TRUE(moves) << moves.error().to_string();
    ASSERT_EQ(moves->size(), 2u);
    EXPECT_FALSE((*moves)[0].count);
    EXPECT_TRUE((*moves)[1].count);
    EXPECT_FALSE(tavik::json::from_text<std::vector<Move>>(R"([{"what":"#a","start":1}])"));
    EXPECT_FALSE(tavik::json::from_text<std::vector<Still>>(R"([{"from":1}])"));
    const auto stills = tavik::json::from_text<std::vector<Still>>(R"([{"from":0.4,"to":5}])");
    ASSERT_TRUE(stills);
    EXPECT_EQ(stills->front().to, 5.0);
}

TEST(GraphicStillPage, WithoutAnEngineNothingIsFoundOrRefused) {
    test::ScratchDir dir("graphic-stills-no-engine");
    test::write_text(dir.path() / "g.html", R"(<div data-composition-id="x" data-duration="10"></div>)");
    const auto [stills, moves] = measured(dir.path() / "g.html");
    EXPECT_TRUE(stills.empty());
    EXPECT_TRUE(moves.empty());
    EXPECT_TRUE(waits(dir.path() / "g.html", 10).empty());
    EXPECT_TRUE(refuse_waits(dir.path() / "g.html", 10));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::graphic_stills
