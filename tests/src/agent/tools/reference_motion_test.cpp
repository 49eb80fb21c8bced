// The reference motion store: clock stamps, beats blocks, the pieces a
// background watch claims, the beats over a range and what a result gets.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/reference_motion.hpp"

namespace tavik::commands::agent_tools::reference_motion {
namespace {

using Json = nlohmann::json;

class ReferenceMotion : public ::testing::Test {
protected:
    void SetUp() override { clear_store(); }
    void TearDown() override { clear_store(); }
};

TEST_F(ReferenceMotion, ClockStampsAreReadOnlyWhereTheyStandAlone) {
    struct Row {
        std::string text;
        std::vector<double> seconds;
    };
    const Row rows[] = {
        {"0:07.5 then 1:02", {7.5, 62}},
        {"12:34:56", {}},
        {"at 0:01-0:03 slow", {1, 3}},
        {"123:45 and 1.0:30 and 0:5", {}},
        {"10:00.", {600}},
        {"0:071", {}},
    };
    for (const Row& row : rows) {
        std::vector<double> found;
        for (const Stamp& stamp : clocks(row.text)) found.push_back(stamp.seconds);
        EXPECT_EQ(found, row.seconds) << row.text;
    }
    const auto stamps = clocks("x 0:07.5!");
    ASSERT_EQ(stamps.size(), 1U);
    EXPECT_EQ(stamps[0].first, 2U);
    EXPECT_EQ(stamps[0].end, 8U);
}

TEST_F(ReferenceMotion, BeatsBlocksStartAtHeadingsAndTakeTheirStamps) {
    const std::string text = "# Push in\r\n0:01-0:03 slow push\n---\n# Cut\n0:04 hard cut";
    const auto beats = split(text, 10, 20);
    ASSERT_EQ(beats.size(), 2U);
    EXPECT_EQ(beats[0].text, "# Push in\n0:01-0:03 slow push");
    EXPECT_EQ(beats[0].start, 11);
    EXPECT_EQ(beats[0].end, 13);
    EXPECT_EQ(beats[1].text, "# Cut\n0:04 hard cut");
    EXPECT_EQ(beats[1].start, 14);
    EXPECT_EQ(beats[1].end, 14);
    EXPECT_EQ(beats[1].base, 10);
    const auto whole = split("  drifts left  \n", 10, 20);
    ASSERT_EQ(whole.size(), 1U);
    EXPECT_EQ(whole[0].start, 10);
    EXPECT_EQ(whole[0].end, 20);
    EXPECT_TRUE(split("---\n  \n", 0, 5).empty());

    remember("/r.mov", text, 10, 20);
    auto over = beats_over("/r.mov", 12, 12, 0);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->text, "# Push in\n11.00s-13.00s slow push");
    EXPECT_FALSE(over->cut);
    EXPECT_EQ(beats_over("/r.mov", 0, 30, 10)->text, "# Push in\n1.00s-3.00s slow push\n\n# Cut\n4.00s hard cut");
    EXPECT_FALSE(beats_over("/never.mov", 0, 30, 0));
}

TEST_F(ReferenceMotion, PiecesAreClaimedUnlessMostlyWatched) {
    const auto pieces = claim("/r.mov", 25);
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_DOUBLE_EQ(pieces[1].first, 25.0 / 3);
    EXPECT_EQ(pieces[2].second, 25);
    EXPECT_TRUE(claim("/r.mov", 25).empty());  // being watched
    remember("/r.mov", "first piece", pieces[0].first, pieces[0].second);
    release("/r.mov");
    const auto rest = claim("/r.mov", 25);
    ASSERT_EQ(rest.size(), 2U);
    EXPECT_EQ(rest[0], pieces[1]);
    release("/r.mov");

    // 90% covered by two overlapping spans: done; 89%: handed out again.
    remember("/s.mov", "a", 0, 6);
    remember("/s.mov", "b", 4, 9);
    EXPECT_TRUE(claim("/s.mov", 10).empty());
    remember("/t.mov", "a", 0, 8.9);
    EXPECT_EQ(claim("/t.mov", 10).size(), 1U);
    EXPECT_TRUE(claim("/u.mov", std::nan("")).empty());
}

TEST_F(ReferenceMotion, BeatsAreCutAtTheSizeLimitOnABoundary) {
    const std::string block(2500, 'x');
    remember("/r.mov", "#a " + block + "\n#b " + block + "\n#c " + block, 0, 10);
    auto over = beats_over("/r.mov", 0, 10, 0);
    ASSERT_TRUE(over);
    EXPECT_TRUE(over->cut);
    EXPECT_EQ(over->text, "#a " + block + "\n\n#b " + block);
    remember("/big.mov", std::string(7000, 'y'), 0, 10);
    auto alone = beats_over("/big.mov", 0, 10, 0);
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->cut);
    EXPECT_EQ(alone->text, "");

    Json result = Json::object();
    attach(result, "/big.mov", 0, 10);
    EXPECT_EQ(result["reference_motion"]["watched"], "");
    EXPECT_EQ(result["reference_motion"]["more"], "more beats over these seconds: look at fewer seconds to read them");
}

TEST_F(ReferenceMotion, AttachTellsWhatIsWatchedAndWhatIsNot) {
    Json untouched = Json::object();
    attach(untouched, "/never.mov", 0, 1);
    EXPECT_EQ(untouched, Json::object());

    ASSERT_EQ(claim("/r.mov", 20).size(), 2U);
    release("/r.mov");
    Json nothing = Json::object();
    attach(nothing, "/r.mov", 0, 1);
    EXPECT_EQ(nothing, Json::parse(R"({"reference_motion":{"unwatched":
        "0.00-1.00 s: not watched; watch_media the reference over them"}})"));

    remember("/r.mov", "0:01 pan right", 2, 4);
    claim("/r.mov", 20);  // a watch runs now
    Json partly = Json::object();
    attach(partly, "/r.mov", 1, 5);
    const Json& motion = partly["reference_motion"];
    EXPECT_EQ(motion["watched"], "3.00s pan right");
    EXPECT_EQ(motion["read"].get<std::string>().rfind("How the reference moves over these seconds", 0), 0U);
    EXPECT_EQ(motion["unwatched"],
              "1.00-2.00 s, 4.10-5.00 s: being watched now; look again in a minute to read it");
    EXPECT_FALSE(motion.contains("more"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::reference_motion
