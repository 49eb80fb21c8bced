// The walk of a plain watch (its budget, its halves, breadth first) and the
// editor's answer in source seconds, on scripted looks.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/reference_motion.hpp"
#include "agent/tools/watch_editor.hpp"
#include "agent/tools/watch_tree.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::watch_tree {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Looks answered by a function of the window; every window asked is noted.
struct TreeScript {
    std::vector<std::pair<double, double>> asked;
    std::vector<bool> halves;
    std::function<watch_tool::Answer(double, double)> answer;
    Clock::time_point now{};
    std::chrono::seconds per_look{1};
};

runtime::Task<watch_tool::Look> tree_look(std::shared_ptr<TreeScript> script, double a, double b, bool halves) {
    script->asked.emplace_back(a, b);
    script->halves.push_back(halves);
    script->now += script->per_look;
    co_return watch_tool::Look{a, b, script->answer(a, b)};
}

Json tree_walk(const std::shared_ptr<TreeScript>& script, double start, double end, std::string focus = "",
               std::string path = "/m/clip.mov") {
    LookFn look = [script](double a, double b, bool halves) { return tree_look(script, a, b, halves); };
    return runtime::block_on(walk(Json{{"file_name", "clip.mov"}}, start, end, std::move(focus), std::move(path),
                                  std::move(look), [script] { return script->now; }));
}

TEST(WatchWalk, FourHundredEightySecondsOpenSevenLooksAndLeaveEight) {
    auto script = std::make_shared<TreeScript>();
    script->answer = [](double, double) { return Json{{"closer", {"second", "first", "first"}}, {"seen", 1}}; };
    const Json result = tree_walk(script, 0, 480);
    const std::vector<std::pair<double, double>> looks = {{0, 480},   {0, 240},   {240, 480}, {0, 120},
                                                          {120, 240}, {240, 360}, {360, 480}};
    EXPECT_EQ(script->asked, looks);
    EXPECT_EQ(result["window"], Json::parse(R"({"start_sec":0,"end_sec":480})"));
    EXPECT_EQ(result["watched"], Json::parse(R"({"closer":["second","first","first"],"seen":1})"));
    ASSERT_EQ(result["closer"].size(), 6U);
    EXPECT_EQ(result["closer"][0]["window"], Json::parse(R"({"start_sec":0,"end_sec":240})"));
    ASSERT_EQ(result["unopened"].size(), 8U);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(result["unopened"][i], Json({{"start_sec", 60.0 * i}, {"end_sec", 60.0 * (i + 1)}}));
    }
    EXPECT_EQ(result["clock"],
              "times in watched count from the window start: add 0.00 s for source time; each closer look's count "
              "from its own window start");
    EXPECT_EQ(result["file_name"], "clip.mov");
}

TEST(WatchWalk, NoLookStartsAfterTwoMinutes) {
    auto script = std::make_shared<TreeScript>();
    script->per_look = std::chrono::seconds(70);
    script->answer = [](double, double) { return Json{{"closer", {"first", "second"}}}; };
    const Json result = tree_walk(script, 0, 100);
    EXPECT_EQ(script->asked.size(), 2U);  // 70 s, then 140 s: stop
    // The second half of the first look, then the halves of the second.
    EXPECT_EQ(result["unopened"], Json::parse(R"([{"start_sec":50,"end_sec":100},{"start_sec":0,"end_sec":25},
        {"start_sec":25,"end_sec":50}])"));
}

TEST(WatchWalk, HalvesAreQueuedFirstThenSecondOnlyForLongWindows) {
    auto script = std::make_shared<TreeScript>();
    script->answer = [](double a, double b) -> watch_tool::Answer {
        if (b - a > 59) return Json{{"closer", {"second", "first", 3, "third"}}};
        return Json{{"beats", "# Cut\n0:02 hard cut"}, {"closer", {"first"}}};
    };
    const Json result = tree_walk(script, 0, 60, "the cut");
    // (0, 60) asks for both halves in the wrong order; each 30 s half asks
    // for its first half; 15 s windows are not split again.
    const std::vector<std::pair<double, double>> looks = {{0, 60}, {0, 30}, {30, 60}, {0, 15}, {30, 45}};
    EXPECT_EQ(script->asked, looks);
    EXPECT_EQ(script->halves, std::vector<bool>({true, true, true, false, false}));
    // A 15 s window is never split; its beats stand for the whole answer.
    EXPECT_EQ(result["closer"][2]["watched"], "# Cut\n0:02 hard cut");
    EXPECT_FALSE(result.contains("unopened"));
    // With a focus the beats are not remembered as the clip's motion.
    EXPECT_FALSE(reference_motion::beats_over("/m/clip.mov", 0, 60, 0));
}

TEST(WatchWalk, ShortBeatsWithoutAFocusAreRemembered) {
    reference_motion::clear_store();
    auto script = std::make_shared<TreeScript>();
    script->answer = [](double, double) { return Json{{"beats", "0:01 push in"}}; };
    const Json result = tree_walk(script, 20, 30, "", "/m/ref.mov");
    EXPECT_EQ(result["watched"], "0:01 push in");
    EXPECT_EQ(result["clock"], "times in watched count from the window start: add 20.00 s for source time");
    auto beats = reference_motion::beats_over("/m/ref.mov", 20, 30, 0);
    ASSERT_TRUE(beats);
    EXPECT_EQ(beats->text, "21.00s push in");
    reference_motion::clear_store();
}

TEST(WatchWalk, AFailedFirstLookKeepsWindowErrorAndClock) {
    auto script = std::make_shared<TreeScript>();
    script->answer = [](double, double) -> watch_tool::Answer {
        return std::unexpected(std::string("timed out waiting for a render slot"));
    };
    const Json result = tree_walk(script, 0, 480);
    EXPECT_EQ(script->asked.size(), 1U);
    EXPECT_EQ(result, Json::parse(R"({"file_name":"clip.mov","window":{"start_sec":0,"end_sec":480},
        "watch_error":"timed out waiting for a render slot",
        "clock":"times in watched count from the window start: add 0.00 s for source time"})"));
}

TEST(WatchEditor, NotesAndShotsLandInSourceSeconds) {
    Json result = Json::object();
    const Json answer = Json::parse(R"({"shots":[{"start":0,"end":"x","what":7},{"start":1.5,"end":3,"what":" bars "},
        {"start":-3,"end":1,"what":"before the window"}],
        "edit_notes":[{"start":1.234,"end":2.5,"what":" jump ","fix":"trim","kind":"cut"},"not a note",
        {"start":2,"end":95,"what":"past the end","fix":"x"}]})");
    watch_editor::fill(result, answer, 10, 60);
    EXPECT_EQ(result["shots"], Json::parse(R"([{"start_sec":10,"end_sec":10,"what":""},
        {"start_sec":11.5,"end_sec":13,"what":"bars"}])"));
    EXPECT_EQ(result["edit_notes"], Json::parse(R"([{"kind":"cut","start_sec":11.23,"end_sec":12.5,
        "text":"11.23-12.50 s: jump Fix: trim"}])"));
    EXPECT_EQ(result["read"], std::string(watch_editor::kRead) +
                                  ": Seconds inside each fix count from the window start: add 10.00 s.");

    Json plain = {{"shots", "old"}};
    watch_editor::fill(plain, Json("no lists"), 0);
    EXPECT_EQ(plain["shots"], Json::array());
    EXPECT_EQ(plain["edit_notes"], Json::array());
    EXPECT_EQ(plain["read"].get<std::string>().size(), 506U);
    EXPECT_EQ(plain["read"], std::string(watch_editor::kRead));
}

TEST(WatchWalk, HalvesOfReadsOnlyTheTwoWords) {
    EXPECT_EQ(halves_of(Json::parse(R"({"closer":["first","First","second",1]})")),
              std::vector<Half>({Half::First, Half::Second}));
    EXPECT_TRUE(halves_of(Json::parse(R"({"closer":"first"})")).empty());
    EXPECT_TRUE(halves_of(Json("first")).empty());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::watch_tree
