// Shot lists from scans, without an engine: the scan size, the shot pairs,
// the moving share's bounds, the rows (60 of 75 shots) and the cache of the
// last eight files.

#include "agent/tools/look_shots.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools::look_shots {
namespace {

namespace fs = std::filesystem;

TEST(ShotScanSize, LongerSideIs96AndBothEven) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(scan_size(1920, 1080), (Size{96, 54}));
    EXPECT_EQ(scan_size(1080, 1920), (Size{54, 96}));
    EXPECT_EQ(scan_size(640, 480), (Size{96, 72}));
    EXPECT_EQ(scan_size(4000, 10), (Size{96, 2}));
    EXPECT_EQ(scan_size(0, 0), (Size{96, 96}));
}

TEST(ShotPairs, CutsInsideTheLengthOnly) {
    using Pairs = std::vector<std::pair<double, double>>;
    EXPECT_EQ(shots({}, 0.05), (Pairs{{0, 0.05}}));
    EXPECT_EQ(shots({0, 1.5, 3, 9}, 3), (Pairs{{0, 1.5}, {1.5, 3}}));
}

TEST(ShotMoving, ScoresFromPointThreeUpToACut) {
    const std::vector<double> scores = {0, 0.3, 0.29, 9.99, 10, 50, 1, 1, 1, 1};
    EXPECT_EQ(moving_pct(scores, 0, 0.5), 40u);   // 0.3 and 9.99 of five
    EXPECT_EQ(moving_pct(scores, 0.5, 1.0), 80u);
    EXPECT_EQ(moving_pct(scores, 0, 5), 60u);     // capped at the samples
    EXPECT_EQ(moving_pct(scores, 0.5, 0.5), 0u);
    EXPECT_EQ(moving_pct(scores, -3, 0.2), 50u);
}

TEST(ShotRows, ListsSixtyShotsWithExactTimes) {
    Scan scan;
    scan.scores.assign(800, 0);
    scan.luma.assign(800, std::string());
    std::vector<ShotBoundary> cuts;
    for (int i = 1; i < 75; ++i) cuts.push_back({i + 0.0333, i + 0.1});
    cuts.push_back({0, 0});       // not inside the length
    cuts.push_back({75.5, 75.5});  // past it
    const nlohmann::json rows = shot_rows(scan, cuts, 75.2);
    ASSERT_EQ(rows.size(), 60u);
    EXPECT_EQ(rows[0], (nlohmann::json{{"start_sec", 0.0}, {"end_sec", 1.0333}, {"moving_pct", 0}}));
    EXPECT_DOUBLE_EQ(rows[59]["start_sec"].get<double>(), 59.0333);
    EXPECT_EQ(rows[0].dump(), R"({"end_sec":1.0333,"moving_pct":0,"start_sec":0.0})");

    // A 0.05 s scan of one sample: one row from 0 to 0.05.
    Scan one{{0}, {std::string(96 * 54, '\0')}, 96, 54};
    EXPECT_EQ(shot_rows(one, {}, 0.05), (nlohmann::json::array({{{"start_sec", 0.0}, {"end_sec", 0.05}, {"moving_pct", 0}}})));
}

TEST(ShotCache, KeepsTheLastEightFiles) {
    test::ScratchDir dir("look-shots");
    std::vector<fs::path> files;
    for (int i = 0; i < 9; ++i) {
        files.push_back(dir.path() / ("clip" + std::to_string(i) + ".mp4"));
        std::ofstream(files.back()) << i;
    }
    install_scanner(std::nullopt);  // forgets every scan
    const auto scan_of = [](double score) { return Scan{{0, score}, {"a", "b"}, 1, 1}; };
    for (int i = 0; i < 8; ++i) keep_scan(files[i], scan_of(i));
    EXPECT_TRUE(scanned(files[0]));
    // Storing the first again makes it the newest: the ninth evicts the second.
    keep_scan(files[0], scan_of(42));
    keep_scan(files[8], scan_of(8));
    EXPECT_FALSE(scanned(files[1]));
    ASSERT_TRUE(scanned_scores(files[0]));
    EXPECT_EQ((*scanned_scores(files[0]))[1], 42);
    for (int i = 2; i < 9; ++i) EXPECT_TRUE(scanned(files[i])) << i;
    EXPECT_EQ(scanned_moving_pct(files[8], 0, 0.2), 50u);
    EXPECT_FALSE(scanned_moving_pct(files[1], 0, 0.2));
    // A file changed on disk has no scan until it is scanned again.
    std::ofstream(files[8], std::ios::app) << "more";
    EXPECT_FALSE(scanned(files[8]));
    install_scanner(std::nullopt);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_shots

namespace tavik::commands::agent_tools::look_shots {
namespace {

TEST(ShotNote, FixedTextAndWhatTheListLeavesOut) {
    EXPECT_EQ(kShotNote.size(), 895u);
    EXPECT_EQ(shot_note(12, 0, 20, 20), kShotNote);
    EXPECT_EQ(shot_note(75, 123.4, 180, 312.5),
              std::string(kShotNote) + " 15 more shots from 123.40 s are not listed." +
                  " Measured over the first 180 s of 312.5 s.");
    EXPECT_EQ(shot_note(60, 0, 10, 10), kShotNote);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_shots
