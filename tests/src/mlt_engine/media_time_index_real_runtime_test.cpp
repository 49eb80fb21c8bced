// The presentation-time and keyframe indexes built through the real MLT
// runtime, checked against ffprobe's decoded frames: every presentation time
// of -show_frames, and the keyframes -skip_frame nokey decodes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <expected>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/keyframe_index.hpp"
#include "mlt_engine/thumbnail_timestamps_index.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Fixture {
    std::string name;
    std::string arguments;
};

// 29.97 fps with B-frames (stored out of presentation order), 23.976 fps,
// and a variable rate: 25 fps for a second, then 10 fps.
const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        {"ntsc_2997.mp4",
         "-f lavfi -i testsrc=size=160x90:rate=30000/1001 -t 3 -c:v libx264 -pix_fmt yuv420p -g 15 "
         "-keyint_min 15 -sc_threshold 0 -bf 2"},
        {"film_23976.mov",
         "-f lavfi -i testsrc=size=160x90:rate=24000/1001 -t 3 -c:v libx264 -pix_fmt yuv420p -g 24 "
         "-keyint_min 24 -sc_threshold 0 -bf 0"},
        {"variable.mkv",
         "-f lavfi -i testsrc=size=160x90:rate=25 -t 3 "
         "-vf \"setpts='if(lt(N,25),N/25/TB,(1+(N-25)/10)/TB)'\" -fps_mode vfr -c:v libx264 -pix_fmt yuv420p "
         "-g 10 -keyint_min 10 -sc_threshold 0 -bf 0"},
    };
    return all;
}

// Frame times in whole milliseconds (halves rounded up), in ffprobe's order.
// The six decimals ffprobe prints are read as whole microseconds: through a
// double, 0.500500 s (frame 15 at 29.97 fps, exactly 500.5 ms) would round
// down.
std::vector<std::uint32_t> frame_times(const fs::path& file, const std::string& extra) {
    std::istringstream lines(
        mlt::test::ffprobe(file, extra + " -select_streams v:0 -show_entries frame=pts_time -of csv=p=0"));
    std::vector<std::uint32_t> out;
    for (std::string line; std::getline(lines, line);) {
        const auto dot = line.find('.');
        if (line.empty() || dot == std::string::npos) continue;
        std::string fraction = line.substr(dot + 1, 6);
        fraction.resize(6, '0');
        const std::uint64_t micros = std::stoull(line.substr(0, dot)) * 1'000'000 + std::stoull(fraction);
        out.push_back(static_cast<std::uint32_t>((micros + 500) / 1000));
    }
    return out;
}

TEST(MediaTimeIndexesOnTheRealRuntime, PresentationTimesAreFfprobesFrames) {
    const auto runtime = std::make_shared<const mlt::MltRuntime>(mlt::test::real_runtime());
    ProbeScheduler scheduler({[] { return std::optional<fs::path>{}; },
                              ScanYield{[] { return false; }, [] { return false; }},
                              std::chrono::milliseconds(1400)});
    for (const auto& f : fixtures()) {
        const fs::path file = mlt::test::make_media(f.name, f.arguments);
        auto expected = frame_times(file, "");
        ASSERT_GE(expected.size(), 40u) << f.name;
        std::sort(expected.begin(), expected.end());
        const IndexHandle index = scheduler.await_index(runtime, file, 0, ScanBudget::Source);
        ASSERT_TRUE(index) << f.name;
        EXPECT_EQ(index->milliseconds(), expected) << f.name;
        EXPECT_EQ(scheduler.cached(file), index) << f.name << ": kept for the run";
    }
}

TEST(MediaTimeIndexesOnTheRealRuntime, KeyframesAreTheFramesFfprobeDecodesWithoutNonKeys) {
    const mlt::MltRuntime runtime = mlt::test::real_runtime();
    const KeyframeProbe probe = [runtime](const fs::path& path, std::chrono::nanoseconds limit)
        -> std::expected<std::vector<std::uint32_t>, std::string> {
        auto times = runtime.probe_keyframe_timestamps(path, limit);
        if (!times) return std::unexpected(times.error().message());
        return *times;
    };
    KeyframeIndexCache cache;
    for (const auto& f : fixtures()) {
        const fs::path file = mlt::test::make_media(f.name, f.arguments);
        const auto expected = frame_times(file, "-skip_frame nokey");
        ASSERT_GE(expected.size(), 3u) << f.name;
        // The first ask starts the build; the answer is there once it ends.
        EXPECT_EQ(cache.lookup_or_build(probe, file).state, KeyframeLookup::State::Building) << f.name;
        cache.wait_for_builds();
        const KeyframeLookup found = cache.lookup_or_build(probe, file);
        ASSERT_EQ(found.state, KeyframeLookup::State::Ready) << f.name;
        EXPECT_EQ(found.index->milliseconds(), expected) << f.name;
        // Every time snaps back to the last keyframe ffprobe saw at or before it.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::uint32_t before_next = i + 1 < expected.size() ? expected[i + 1] - 1 : expected[i] + 500;
            EXPECT_EQ(found.index->previous_keyframe_ms(expected[i]), expected[i]) << f.name;
            EXPECT_EQ(found.index->previous_keyframe_ms(before_next), expected[i]) << f.name;
        }
    }
}

}  // namespace
}  // namespace tavik::mlt_engine
