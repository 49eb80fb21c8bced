// Shot scans on the real runtime, of sources ffmpeg makes: hard cuts land
// on the exact source frame (as ffmpeg's scdet finds them), the scan is kept
// for the other tools, and the camera words of zooming, moving-crop and
// rotating renders of one still (scaled and cropped frame by frame).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/look_shots.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::agent_tools::look_shots {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const mlt::MltRuntime> shots_runtime() {
    static const auto runtime = std::make_shared<const mlt::MltRuntime>(mlt::test::real_runtime());
    return runtime;
}

std::vector<double> scdet_times(const fs::path& file) {
    const std::string command = "ffmpeg -v info -nostats -i '" + file.string() + "' -vf scdet=t=10 -f null - 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    std::vector<double> times;
    const std::regex time("lavfi\\.scd\\.time: ([0-9.]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator(); ++it) {
        times.push_back(std::stod((*it)[1].str()));
    }
    return times;
}

std::optional<nlohmann::json> measured(const fs::path& file, double duration) {
    return runtime::block_on(measure(shots_runtime(), file.string(), duration));
}

TEST(ShotScanRealRuntime, HardCutsLandOnTheSourceFrame) {
    // 25 fps: a moving test pattern for 50 frames, still bars for 38, then a
    // fractal; the cuts are at frames 50 and 88 (2.00 s and 3.52 s, the
    // second between two samples).
    const fs::path file = mlt::test::make_media(
        "shots-cuts.mp4",
        "-f lavfi -i testsrc2=s=320x180:r=25:d=2 -f lavfi -i smptebars=s=320x180:r=25:d=1.52 "
        "-f lavfi -i mandelbrot=s=320x180:r=25 -filter_complex "
        "\"[2]trim=duration=1.48,setpts=PTS-STARTPTS[m];[0][1][m]concat=n=3:v=1:a=0,format=yuv420p\" "
        "-c:v libx264 -g 250 -crf 12");
    const auto list = measured(file, 5.0);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["shot_note"], std::string(kShotNote));
    const nlohmann::json& rows = (*list)["shots"];
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    EXPECT_EQ(rows[0]["start_sec"].get<double>(), 0.0);
    EXPECT_EQ(rows[1]["start_sec"].get<double>(), 50.0 / 25);
    EXPECT_EQ(rows[2]["start_sec"].get<double>(), 88.0 / 25);
    EXPECT_EQ(rows[0]["end_sec"], rows[1]["start_sec"]);
    EXPECT_EQ(rows[2]["end_sec"].get<double>(), 5.0);
    // The pattern moves, the bars do not.
    EXPECT_GT(rows[0]["moving_pct"].get<int>(), 0);
    EXPECT_EQ(rows[1]["moving_pct"].get<int>(), 0);

    const std::vector<double> oracle = scdet_times(file);
    ASSERT_EQ(oracle.size(), 2u);
    EXPECT_NEAR(oracle[0], rows[1]["start_sec"].get<double>(), 0.001);
    EXPECT_NEAR(oracle[1], rows[2]["start_sec"].get<double>(), 0.001);

    // The scan is kept: 50 samples of 96 x 54, a cut score at 2.0 s (sample
    // 20) and at the sample that first shows the fractal (3.5 s lies half a
    // frame before the cut, so 35 or 36 depending on how the engine rounds).
    const auto scores = scanned_scores(file);
    const auto scan = scanned(file);
    ASSERT_TRUE(scores && scan);
    ASSERT_EQ(scores->size(), 50u);
    EXPECT_EQ(scan->width, 96u);
    EXPECT_EQ(scan->height, 54u);
    EXPECT_EQ(scan->luma.size(), 50u);
    EXPECT_EQ(scan->luma[0].size(), 96u * 54);
    EXPECT_GE((*scores)[20], kCutScore);
    EXPECT_NE((*scores)[35] >= kCutScore, (*scores)[36] >= kCutScore);
    EXPECT_EQ(scanned_moving_pct(file, 2.1, 3.5), 0u);

    // Nothing to scan: no list and no new scan.
    EXPECT_FALSE(measured(file, 0));
    EXPECT_FALSE(measured(file, -1));
    EXPECT_FALSE(measured(fs::path(file).replace_filename("missing.mp4"), 5));
}

TEST(ShotScanRealRuntime, CameraWordsOfRenderedMoves) {
    const fs::path still = mlt::test::make_media("shots-still.png", "-f lavfi -i testsrc2=s=704x396 -frames:v 1");
    const std::string in = "-framerate 10 -loop 1 -i '" + still.string() + "' ";
    const std::string out = " -frames:v 30 -r 10 -c:v libx264 -crf 10 -pix_fmt yuv420p";
    struct Case {
        const char* name;
        std::string filter;
        const char* said;
    };
    const Case cases[] = {

        {"shots-pan.mp4", "crop=640:396:x='64*n/29':y=0", "pans right 10% of the width"},
        {"shots-hold.mp4", "crop=640:396:x=0:y=0", "holds still: no zoom or pan"},
        {"shots-turn.mp4", "rotate=a='0.8*n/29':c=black", "moves, but not as one zoom or pan: an orbit, a turn or people crossing"},
    };
    // A push: each frame the still scaled up about its centre (by 12% at
    // the last) and cut back to its size, one ffmpeg call a frame.
    const fs::path frames = mlt::test::media_dir() / "shots-push-frames";
    fs::create_directories(frames);
    for (int n = 0; n < 30; ++n) {
        const int width = 2 * static_cast<int>(352 * (1 + 0.12 * n / 29));
        char name[32];
        std::snprintf(name, sizeof name, "f%02d.png", n);
        const std::string command = "ffmpeg -y -v error -i '" + still.string() + "' -vf scale=" + std::to_string(width) +
                                    ":-2,crop=704:396 '" + (frames / name).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const fs::path push = mlt::test::make_media(
        "shots-push.mp4", "-framerate 10 -i '" + (frames / "f%02d.png").string() + "'" + out);
    const auto pushed = measured(push, 3.0);
    ASSERT_TRUE(pushed);
    ASSERT_EQ((*pushed)["shots"].size(), 1u) << pushed->dump();
    // Measured on 96-px grey pictures of a resampled render: within a
    // percent of the 12% made (788 / 704 across, 444 / 396 down).
    const std::string words = (*pushed)["shots"][0].value("camera", "");
    EXPECT_TRUE(std::regex_match(words, std::regex("pushes in 1[123]%"))) << pushed->dump();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = mlt::test::make_media(c.name, in + "-vf \"" + c.filter + "\"" + out);
        const auto list = measured(file, 3.0);
        ASSERT_TRUE(list);
        const nlohmann::json& rows = (*list)["shots"];
        ASSERT_EQ(rows.size(), 1u) << rows.dump();
        EXPECT_EQ(rows[0].value("camera", ""), c.said) << rows.dump();
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_shots
