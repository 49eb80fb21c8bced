// The critique's memory: the shift and re-judge rows, moments per exact
// window, the file jq reads back, and damaged or incomplete files, which
// read as an empty memory and are rewritten whole by the next change.

#include "agent/tools/watch_prior.hpp"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools::watch_prior {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRef = "0b6f1c2e-8d9a-4c3b-9e7f-112233445566";

json flaw(double start, double end, const char* severity, const char* what = "cut lands late") {
    return {{"start", start}, {"end", end}, {"severity", severity}, {"what", what}, {"kind", "timing"}};
}

std::string prior_jq(const fs::path& file, const std::string& filter) {
    std::string out;
    const std::string command = "jq -c '" + filter + "' '" + file.string() + "' 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

class WatchPrior : public ::testing::Test {
protected:
    void SetUp() override { forget_cached_roots(); }
    void TearDown() override { forget_cached_roots(); }
    fs::path file() const { return dir_.path() / ".tavik" / "agent" / "critique-flaws.json"; }
    test::ScratchDir dir_{"watch-prior"};
};

TEST_F(WatchPrior, RemembersSeriousFlawsInCutTimeAndRecallsThemPerWindow) {
    remember(dir_.path(), kRef, json::array({flaw(1, 2.5, "major"), flaw(3, 4, "minor")}), 10, 20);
    const json recalled = prior(dir_.path(), kRef, 10, 20);
    ASSERT_EQ(recalled.size(), 1u);
    EXPECT_EQ(recalled[0]["start"], 1.0);
    EXPECT_EQ(recalled[0]["end"], 2.5);
    EXPECT_EQ(recalled[0]["reference"], "");
    EXPECT_EQ(prior(dir_.path(), kRef, 12, 30), json::array());
    EXPECT_EQ(prior(dir_.path(), "another", 10, 20), json::array());

    // The file holds the cut's own time, as jq reads it.
    EXPECT_EQ(prior_jq(file(), ".flaws[\"" + std::string(kRef) + "\"] | map([.start, .end, .severity])"),
              "[[11,12.5,\"major\"]]\n");
    EXPECT_EQ(prior_jq(file(), ".studied"), "{}\n");

    // A flaw of another window, a reversed one, and one running past the
    // window's end; blockers come before majors.
    remember(dir_.path(), kRef, json::array({flaw(0.5, 15, "major", "b"), flaw(2, 1, "blocker", "a")}), 10, 20);
    remember(dir_.path(), kRef, json::array({flaw(1, 2, "blocker")}), 40, 50);
    const json again = prior(dir_.path(), kRef, 10, 20);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]["what"], "a");
    EXPECT_EQ(again[0]["start"], 2.0);
    EXPECT_EQ(again[0]["end"], 2.0);
    EXPECT_EQ(again[1]["start"], 0.5);
    EXPECT_EQ(again[1]["end"], 15.0);

    // Re-judging with nothing serious forgets the window, not the others.
    remember(dir_.path(), kRef, json::array({flaw(1, 2, "minor")}), 10, 20);
    EXPECT_EQ(prior(dir_.path(), kRef, 10, 20), json::array());
    EXPECT_EQ(prior(dir_.path(), kRef, 40, 50).size(), 1u);

    // The cache is the memory: a fresh process reads the same from the file.
    forget_cached_roots();
    EXPECT_EQ(prior(dir_.path(), kRef, 40, 50).size(), 1u);
}

TEST_F(WatchPrior, ShiftedKeepsTheRecordsFieldsOnly) {
    const std::string long_text(700, 'x');
    const auto moved = shifted(json{{"start", 2}, {"end", 1}, {"what", long_text}, {"severity", 3}, {"extra", 1}}, -5);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (json{{"start", 0.0}, {"end", 0.0}, {"kind", ""}, {"severity", ""},
                            {"what", std::string(600, 'x')}, {"reference", ""}}));
    EXPECT_FALSE(shifted(json{{"start", "1"}, {"end", 2}}, 0));
    EXPECT_FALSE(shifted(json{{"start", 1}}, 0));
}

TEST_F(WatchPrior, MomentsBelongToTheirExactWindow) {
    EXPECT_EQ(window_key(kRef, 1.125, 2.5), std::string(kRef) + "@113@250");
    json twelve = json::array();
    twelve.push_back({{"start", "no"}, {"end", 1}});
    for (int i = 0; i < 11; ++i) twelve.push_back({{"start", i}, {"end", i + 0.5}, {"moment", "beat " + std::to_string(i)}});
    remember_moments(dir_.path(), kRef, twelve, 1.125, 2.5);
    const json kept = moments(dir_.path(), kRef, 1.1251, 2.5);
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_EQ(kept[0], (json{{"start", 0.0}, {"end", 0.5}, {"moment", "beat 0"}}));
    EXPECT_EQ(moments(dir_.path(), kRef, 1.2, 2.5), json::array());
    // No usable moment leaves the window's old ones.
    remember_moments(dir_.path(), kRef, json::array({{{"start", 1}}}), 1.125, 2.5);
    EXPECT_EQ(moments(dir_.path(), kRef, 1.125, 2.5).size(), 8u);
    EXPECT_EQ(prior_jq(file(), ".studied | keys"), "[\"" + std::string(kRef) + "@113@250\"]\n");
}

TEST_F(WatchPrior, DamagedFilesReadAsEmptyAndAreRewrittenWhole) {
    remember(dir_.path(), kRef, json::array({flaw(1, 2, "major")}), 0, 10);
    std::ifstream in(file());
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cases[] = {
        whole.substr(0, whole.size() / 2),           // cut short
        R"({"flaws":{"x":[]}})",                     // no "studied"
        whole + " {}",                               // two values
        R"({"flaws":[],"studied":{}})",              // "flaws" not an object
    };
    for (const std::string& damaged : cases) {
        SCOPED_TRACE(damaged);
        std::ofstream(file(), std::ios::trunc) << damaged;
        forget_cached_roots();
        EXPECT_EQ(prior(dir_.path(), kRef, 0, 10), json::array());
        remember(dir_.path(), kRef, json::array({flaw(3, 4, "blocker")}), 0, 10);
        EXPECT_EQ(prior_jq(file(), "[(.flaws | length), (.studied | type)]"), "[1,\"object\"]\n");
    }
    // White space after the one value is fine.
    std::ofstream(file(), std::ios::trunc) << whole << "\n  \n";
    forget_cached_roots();
    EXPECT_EQ(prior(dir_.path(), kRef, 0, 10).size(), 1u);
}

TEST_F(WatchPrior, WithoutAProjectNothingIsWritten) {
    remember({}, kRef, json::array({flaw(1, 2, "major")}), 0, 10);
    EXPECT_EQ(prior({}, kRef, 0, 10).size(), 1u);
    EXPECT_FALSE(fs::exists(fs::path(".tavik") / "agent" / "critique-flaws.json"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::watch_prior
