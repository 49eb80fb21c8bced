// The loudness analyser fed by hand: its chunk checks, where it splits a
// chunk at the 100 ms boundaries, what a snapshot reads of silence and of
// the stretch fed last, and the format it insists on.

#include "mlt_engine/loudness_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::loudness_analysis {
namespace {

namespace tl = mlt::timeline;

tl::AudioRenderOptions stereo48k() { return {0.0, 10.0, 48000, 2}; }

// `frames` of a constant level on both channels, starting at `offset`.
tl::AudioChunk level(std::uint64_t offset, std::uint32_t frames, float value) {
    return tl::AudioChunk{std::vector<float>(std::size_t{frames} * 2, value), offset, frames, 48000, 2};
}

struct Collected {
    std::vector<LoudnessAnalysisSnapshot> snapshots;
    SnapshotCallback callback() {
        return [this](const LoudnessAnalysisSnapshot& s) { snapshots.push_back(s); };
    }
};

TEST(LoudnessAnalyzer, RefusesChunksThatDoNotContinueTheAnalysis) {
    auto bad_chunk = [](std::uint64_t offset, std::uint32_t frames, std::uint32_t rate, std::uint32_t channels,
                        std::size_t values) {
        return tl::AudioChunk{std::vector<float>(values, 0.1F), offset, frames, rate, channels};
    };
    struct Case {
        tl::AudioChunk chunk;
        const char* expected;
    };
    std::vector<Case> cases;
    cases.push_back({bad_chunk(1, 10, 48000, 2, 20),
                     "invalid loudness chunk start=1 rate=48000 channels=2 values=20, expected start=0 rate=48000 "
                     "channels=2 values=20"});
    cases.push_back({bad_chunk(0, 10, 44100, 2, 20),
                     "invalid loudness chunk start=0 rate=44100 channels=2 values=20, expected start=0 rate=48000 "
                     "channels=2 values=20"});
    cases.push_back({bad_chunk(0, 10, 48000, 1, 10),
                     "invalid loudness chunk start=0 rate=48000 channels=1 values=10, expected start=0 rate=48000 "
                     "channels=2 values=20"});
    cases.push_back({bad_chunk(0, 10, 48000, 2, 19),
                     "invalid loudness chunk start=0 rate=48000 channels=2 values=19, expected start=0 rate=48000 "
                     "channels=2 values=20"});
    auto nan = bad_chunk(0, 10, 48000, 2, 20);
    nan.samples[7] = std::numeric_limits<float>::quiet_NaN();
    cases.push_back({std::move(nan),
                     "invalid loudness chunk start=0 rate=48000 channels=2 values=20, expected start=0 rate=48000 "
                     "channels=2 values=20"});
    auto infinite = bad_chunk(0, 10, 48000, 2, 20);
    infinite.samples[0] = std::numeric_limits<float>::infinity();
    cases.push_back({std::move(infinite),
                     "invalid loudness chunk start=0 rate=48000 channels=2 values=20, expected start=0 rate=48000 "
                     "channels=2 values=20"});
    for (auto& c : cases) {
        auto analyzer = LoudnessAnalyzer::create(stereo48k());
        ASSERT_TRUE(analyzer);
        const auto pushed = analyzer->push_chunk(std::move(c.chunk), {});
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error().message(), std::string("MLT returned an invalid audio frame: ") + c.expected);
    }

    // A gap after good audio names the position it expected.
    auto analyzer = LoudnessAnalyzer::create(stereo48k());
    ASSERT_TRUE(analyzer->push_chunk(level(0, 100, 0.1F), {}));
    const auto gap = analyzer->push_chunk(level(101, 100, 0.1F), {});
    ASSERT_FALSE(gap);
    EXPECT_EQ(gap.error().message(),
              "MLT returned an invalid audio frame: invalid loudness chunk start=101 rate=48000 channels=2 values=200, "
              "expected start=100 rate=48000 channels=2 values=200");
}

TEST(LoudnessAnalyzer, OnlyTheAnalysisFormatIsAccepted) {
    for (const auto& [rate, channels, text] : {std::tuple{44100u, 2u, "44100 Hz / 2 channels"},
                                               std::tuple{48000u, 1u, "48000 Hz / 1 channels"}}) {
        const auto made = LoudnessAnalyzer::create({0, 1, rate, channels});
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(),
                  std::string("MLT returned an invalid audio frame: loudness analysis requires 48000 Hz / 2 "
                              "channels, got ") + text);
    }
}

// A chunk of 1601 frames after 4000 is fed as 800 (a snapshot follows at
// 4800) and 801; the snapshot's peak is that of the 800 frames alone.
TEST(LoudnessAnalyzer, SplitsChunksAtTheHundredMillisecondBoundaries) {
    auto analyzer = LoudnessAnalyzer::create(stereo48k());
    Collected got;
    // Loud, then quiet long enough for the true-peak filter to settle.
    tl::AudioChunk first = level(0, 4000, 0.0F);
    std::fill(first.samples.begin(), first.samples.begin() + 6000, 0.9F);
    ASSERT_TRUE(analyzer->push_chunk(std::move(first), got.callback()));
    EXPECT_TRUE(got.snapshots.empty());
    ASSERT_TRUE(analyzer->push_chunk(level(4000, 1601, 0.1F), got.callback()));
    ASSERT_EQ(got.snapshots.size(), 1u);
    EXPECT_DOUBLE_EQ(got.snapshots[0].position_secs, 0.1);
    ASSERT_TRUE(got.snapshots[0].true_peak_dbfs);
    // About -20 dB (the step into it overshoots a little), far from the
    // -0.9 dB of the first chunk.
    EXPECT_GT(*got.snapshots[0].true_peak_dbfs, -20.5);
    EXPECT_LT(*got.snapshots[0].true_peak_dbfs, -17.0);
    EXPECT_EQ(analyzer->next_frame(), 5601u);

    // One chunk across several boundaries gives one snapshot per boundary.
    ASSERT_TRUE(analyzer->push_chunk(level(5601, 12000, 0.1F), got.callback()));
    ASSERT_EQ(got.snapshots.size(), 3u);
    EXPECT_DOUBLE_EQ(got.snapshots[1].position_secs, 0.2);
    EXPECT_DOUBLE_EQ(got.snapshots[2].position_secs, 0.3);
}

TEST(LoudnessAnalyzer, SilenceReadsAsAbsentAndShortAnalysesTakeNoSnapshot) {
    auto analyzer = LoudnessAnalyzer::create(stereo48k());
    Collected got;
    ASSERT_TRUE(analyzer->push_chunk(level(0, 4800, 0.0F), got.callback()));
    ASSERT_EQ(got.snapshots.size(), 1u);
    const auto& s = got.snapshots[0];
    EXPECT_FALSE(s.momentary_lufs);
    EXPECT_FALSE(s.short_term_lufs);
    EXPECT_FALSE(s.integrated_lufs);
    EXPECT_FALSE(s.true_peak_dbfs);
    EXPECT_DOUBLE_EQ(s.position_secs, 0.1);
    const auto report = analyzer->report();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->integrated_lufs);
    EXPECT_FALSE(report->true_peak_dbtp);
    EXPECT_FALSE(report->max_momentary_lufs);

    // 90 ms of a loud tone: no snapshot; the maximum momentary loudness
    // comes from the report's own reading.
    auto brief = LoudnessAnalyzer::create(stereo48k());
    Collected none;
    tl::AudioChunk tone = level(0, 4320, 0.0F);
    for (std::size_t i = 0; i < tone.samples.size(); ++i) {
        tone.samples[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i / 2) / 48000.0));
    }
    ASSERT_TRUE(brief->push_chunk(std::move(tone), none.callback()));
    EXPECT_TRUE(none.snapshots.empty());
    EXPECT_FALSE(brief->max_momentary_lufs());
    const auto brief_report = brief->report();
    ASSERT_TRUE(brief_report);
    EXPECT_TRUE(brief_report->max_momentary_lufs);
    ASSERT_TRUE(brief_report->true_peak_dbtp);
    EXPECT_NEAR(*brief_report->true_peak_dbtp, 20 * std::log10(0.5), 0.2);
}

}  // namespace
}  // namespace tavik::mlt_engine::loudness_analysis
