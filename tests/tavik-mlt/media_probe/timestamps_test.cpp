#include "tavik-mlt/src/media_probe/timestamps.hpp"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "tavik-mlt/src/media_probe/packet_scan.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/media_fixtures.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "utils/log.hpp"

namespace tavik::mlt {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint32_t> ffprobe_packet_times(const std::filesystem::path& file) {
    std::vector<std::uint32_t> times;
    for (const auto& packet : test::ffprobe_video_packets(file)) times.push_back(packet.ms);
    return timestamps::sorted_unique(std::move(times));
}

std::string refusal(std::uint64_t limit, std::chrono::nanoseconds timeout) {
    const auto probed = test::real_runtime().probe_presentation_timestamps_with_timeout(
        "/nonexistent/clip.mp4", limit, timeout);
    return probed ? std::string() : probed.error().message();
}

TEST(PresentationTimestamps, ArgumentsAreCheckedBeforeTheFile) {
    const std::string prefix = "MLT could not probe media at /nonexistent/clip.mp4: ";
    const std::string limit = prefix + "presentation timestamp limit must be within 1..=2097152";
    const std::string timeout = prefix + "presentation timestamp timeout must be within 1..=60000 milliseconds";
    const std::string missing = prefix + "source file does not exist or is not a regular file";
    EXPECT_EQ(refusal(0, 1s), limit);
    EXPECT_EQ(refusal(2'097'153, 1s), limit);
    EXPECT_EQ(refusal(1, 0ms), timeout);
    EXPECT_EQ(refusal(1, 999'999ns), timeout);
    EXPECT_EQ(refusal(1, 60'001ms), timeout);
    EXPECT_EQ(refusal(2'097'152, 60'000ms), missing);
    EXPECT_EQ(refusal(1, 1ms), missing);
}

TEST(PresentationTimestamps, VariableRateTimesMatchFfprobe) {
    const auto probed =
        test::real_runtime().probe_presentation_timestamps_with_timeout(test::vfr_clip(), 2'097'152, 60'000ms);
    ASSERT_TRUE(probed) << probed.error().message();
    EXPECT_EQ(*probed, ffprobe_packet_times(test::vfr_clip()));
    ASSERT_GT(probed->size(), 26u);
    EXPECT_EQ((*probed)[1] - (*probed)[0], 40u);
    EXPECT_GT(probed->back() - (*probed)[probed->size() - 2], 40u);
}

TEST(PresentationTimestamps, MoreTimesThanTheLimitFail) {
    const auto probed = test::real_runtime().probe_presentation_timestamps_with_timeout(test::vfr_clip(), 10, 5s);
    ASSERT_FALSE(probed);
    EXPECT_TRUE(probed.error().message().ends_with(": MLT presentation timestamp index exceeded its requested limit"));
}

TEST(PresentationTimestamps, AFileWithoutVideoHasNoIndex) {
    const auto probed = test::real_runtime().probe_presentation_timestamps_with_timeout(test::tone(), 100, 5s);
    ASSERT_FALSE(probed);
    EXPECT_TRUE(probed.error().message().ends_with(": MLT found no usable video stream"));
}

TEST(PresentationTimestamps, APassedDeadlineIsATimeout) {
    const auto scanned = media_probe::scan_presentation_times(test::vfr_clip().string(), 0, 100,
                                                              std::chrono::steady_clock::now() - 1s);
    ASSERT_TRUE(std::holds_alternative<std::string>(scanned));
    EXPECT_EQ(std::get<std::string>(scanned), media_probe::kScanTimedOut);
    EXPECT_EQ(MltError(mlt_error_kind::PresentationIndexTimedOut{"/m.mkv", 1400}).message(),
              "MLT presentation timestamp scan of /m.mkv exceeded 1400 ms");
}

TEST(PresentationTimestamps, TimesComeBackSortedAndUnique) {
    EXPECT_EQ(timestamps::sorted_unique({80, 0, 40, 40, 0}), (std::vector<std::uint32_t>{0, 40, 80}));
    EXPECT_FALSE(mlt_engine::PresentationTimeIndex::from_milliseconds({}));
    EXPECT_EQ(mlt_engine::PresentationTimeIndex::from_milliseconds({9, 3, 3})->milliseconds(),
              (std::vector<std::uint32_t>{3, 9}));
}

TEST(PresentationTimeScan, FoldsOutcomesAndWarnsAboutFailures) {
    const auto& runtime = test::real_runtime();
    const auto indexed = runtime.scan(test::vfr_clip(), mlt_engine::ScanBudget::Program);
    ASSERT_EQ(indexed.outcome, mlt_engine::Scan::Outcome::Indexed);
    ASSERT_TRUE(indexed.index);
    EXPECT_EQ(indexed.index->milliseconds(), ffprobe_packet_times(test::vfr_clip()));

    log::Capture capture;
    const auto missing = runtime.scan("/nonexistent/clip.mp4", mlt_engine::ScanBudget::Source);
    EXPECT_EQ(missing.outcome, mlt_engine::Scan::Outcome::Indexed);
    EXPECT_FALSE(missing.index);
    const auto warnings = capture.with_message("MLT presentation timestamp index failed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("path"), "/nonexistent/clip.mp4");
    EXPECT_EQ(warnings[0].level, log::Level::warn);
}

}  // namespace
}  // namespace tavik::mlt
