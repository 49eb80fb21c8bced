// The loudness analyser fed by hand: its chunk checks, where it splits a
// chunk at the 100 ms boundaries, what a snapshot reads of silence and of
// the stretch fed last, and the format it insists on; the pipelined
// analyser and the true-peak meter against the meter they stand in for.

#include "mlt_engine/loudness_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include <ebur128.h>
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


// A programme-like signal: noise whose level swells and falls, with sharp
// alternating spikes between samples that only the oversampled true peak
// sees, cut into chunks of uneven sizes (a few frames, less than the peak
// meter's history, across several boundaries).
std::vector<tl::AudioChunk> uneven_programme(std::uint64_t total_frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
    std::uniform_int_distribution<std::uint32_t> size(1, 14000);
    std::vector<tl::AudioChunk> chunks;
    std::uint64_t at = 0;
    while (at < total_frames) {
        const std::uint32_t frames =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(chunks.size() % 5 == 3 ? 7 : size(random), total_frames - at));
        tl::AudioChunk chunk = level(at, frames, 0.0F);
        for (std::uint32_t f = 0; f < frames; ++f) {
            const double t = static_cast<double>(at + f) / 48000.0;
            const float gain = static_cast<float>(0.05 + 0.4 * std::fabs(std::sin(t * 3.0)));
            for (int c = 0; c < 2; ++c) chunk.samples[2 * f + c] = gain * noise(random);
            if ((at + f) % 9973 < 2) {
                chunk.samples[2 * f] = (at + f) % 2 == 0 ? 0.95F : -0.95F;
            }
        }
        chunks.push_back(std::move(chunk));
        at += frames;
    }
    return chunks;
}

void expect_same_snapshots(const std::vector<LoudnessAnalysisSnapshot>& got,
                           const std::vector<LoudnessAnalysisSnapshot>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].momentary_lufs, want[i].momentary_lufs);
        EXPECT_EQ(got[i].short_term_lufs, want[i].short_term_lufs);
        EXPECT_EQ(got[i].integrated_lufs, want[i].integrated_lufs);
        EXPECT_EQ(got[i].lra, want[i].lra);
        EXPECT_EQ(got[i].true_peak_dbfs, want[i].true_peak_dbfs);
        EXPECT_EQ(got[i].position_secs, want[i].position_secs);
    }
}

// The pipelined analyser reads exactly what one meter fed in order reads:
// every snapshot and the report, to the last bit, whatever the chunk sizes.
TEST(PipelinedLoudnessAnalyzer, ReadsWhatTheSequentialAnalyzerReads) {
    for (const unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        const auto chunks = uneven_programme(48000 * 8 + 1234, seed);
        auto sequential = LoudnessAnalyzer::create(stereo48k());
        ASSERT_TRUE(sequential);
        Collected want;
        for (const auto& chunk : chunks) ASSERT_TRUE(sequential->push_chunk(chunk, want.callback()));
        const auto want_report = sequential->report();
        ASSERT_TRUE(want_report);

        auto pipelined = PipelinedLoudnessAnalyzer::create(stereo48k());
        ASSERT_TRUE(pipelined);
        Collected got;
        for (const auto& chunk : chunks) ASSERT_TRUE((*pipelined)->push_chunk(chunk, got.callback()));
        const auto got_report = (*pipelined)->finish(got.callback());
        ASSERT_TRUE(got_report);

        ASSERT_GT(want.snapshots.size(), 70u);
        expect_same_snapshots(got.snapshots, want.snapshots);
        EXPECT_EQ(got_report->integrated_lufs, want_report->integrated_lufs);
        EXPECT_EQ(got_report->true_peak_dbtp, want_report->true_peak_dbtp);
        EXPECT_EQ(got_report->lra, want_report->lra);
        EXPECT_EQ(got_report->max_momentary_lufs, want_report->max_momentary_lufs);
        ASSERT_TRUE(got_report->true_peak_dbtp);
        // The spikes' true peak lies above their sample peak.
        EXPECT_GT(*got_report->true_peak_dbtp, 20 * std::log10(0.95));
    }
}

// A refused chunk gives the sequential analyser's text; draining then hands
// on every snapshot of the chunks before it, and an analyser dropped with
// chunks still queued stops its helpers.
TEST(PipelinedLoudnessAnalyzer, RefusalsAndEarlyEndsKeepTheSnapshotsBeforeThem) {
    EXPECT_EQ(PipelinedLoudnessAnalyzer::create({0, 1, 44100, 2}).error().message(),
              LoudnessAnalyzer::create({0, 1, 44100, 2}).error().message());

    auto pipelined = PipelinedLoudnessAnalyzer::create(stereo48k());
    ASSERT_TRUE(pipelined);
    Collected got;
    for (std::uint64_t at = 0; at < 48000; at += 1600) {
        ASSERT_TRUE((*pipelined)->push_chunk(level(at, 1600, 0.2F), got.callback()));
    }
    auto nan = level(48000, 1600, 0.2F);
    nan.samples[5] = std::numeric_limits<float>::quiet_NaN();
    const auto refused = (*pipelined)->push_chunk(std::move(nan), got.callback());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "MLT returned an invalid audio frame: invalid loudness chunk start=48000 rate=48000 channels=2 "
              "values=3200, expected start=48000 rate=48000 channels=2 values=3200");
    (*pipelined)->drain(got.callback());
    ASSERT_EQ(got.snapshots.size(), 10u);
    EXPECT_DOUBLE_EQ(got.snapshots.back().position_secs, 1.0);

    auto dropped = PipelinedLoudnessAnalyzer::create(stereo48k());
    ASSERT_TRUE(dropped);
    for (std::uint64_t at = 0; at < 48000 * 4; at += 4800) {
        ASSERT_TRUE((*dropped)->push_chunk(level(at, 4800, 0.2F), {}));
    }
    dropped->reset();
}

// The true-peak meter against the EBU R128 meter it stands in for, fed the
// same frames in the same feeds: every feed's reading and the whole peak are
// equal to the last bit. The signals put their peaks between samples (spikes,
// a tone close to half the rate) and at the ends of feeds, where the frames
// fed before count, and the feeds run from one frame to many 100 ms blocks.
TEST(TruePeakMeter, ReadsWhatTheLoudnessMeterReads) {
    std::vector<std::uint32_t> feeds;
    std::set<std::uint64_t> feed_ends;
    std::mt19937 sizes(3);
    std::uniform_int_distribution<std::uint32_t> size(1, 20000);
    for (std::uint64_t feed = 0, at = 0; feed < 60; ++feed) {
        feeds.push_back(feed % 4 == 1 ? 1601 : feed % 4 == 2 ? 5 : size(sizes));
        at += feeds.back();
        feed_ends.insert(at);
    }
    struct Case {
        const char* name;
        std::function<float(std::uint64_t frame, int channel)> sample;
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.6F, 0.6F);
    const Case cases[] = {
        {"noise with alternating spikes",
         [&](std::uint64_t f, int c) {
             if (c == 0 && f % 4999 < 2) return f % 2 == 0 ? 0.97F : -0.97F;
             return noise(random);
         }},
        {"tone near half the rate",
         [](std::uint64_t f, int c) {
             return static_cast<float>(0.8 * std::sin(2 * M_PI * 23500.0 * static_cast<double>(f) / 48000.0 + c));
         }},
        {"spikes in the last frames of each feed",
         [&](std::uint64_t f, int c) {
             const bool spike = feed_ends.contains(f + 1 + f % 6) && c == static_cast<int>(f % 2);
             return spike ? (f % 3 == 0 ? -0.9F : 0.9F) : 0.001F;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ebur128_state* reference = ebur128_init(2, 48000, EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(reference, nullptr);
        TruePeakMeter meter;
        std::uint64_t at = 0;
        for (std::size_t feed = 0; feed < feeds.size(); ++feed) {
            const std::uint32_t frames = feeds[feed];
            std::vector<float> samples(std::size_t{frames} * 2);
            for (std::uint32_t f = 0; f < frames; ++f) {
                for (int ch = 0; ch < 2; ++ch) samples[2 * f + ch] = c.sample(at + f, ch);
            }
            at += frames;
            ASSERT_EQ(ebur128_add_frames_float(reference, samples.data(), frames), EBUR128_SUCCESS);
            double want = 0.0;
            for (unsigned ch = 0; ch < 2; ++ch) {
                double tp = 0.0;
                double sp = 0.0;
                ebur128_prev_true_peak(reference, ch, &tp);
                ebur128_prev_sample_peak(reference, ch, &sp);
                want = std::max({want, tp, sp});
            }
            EXPECT_EQ(meter.add(samples.data(), frames), want) << "feed " << feed;
        }
        double whole = 0.0;
        for (unsigned ch = 0; ch < 2; ++ch) {
            double tp = 0.0;
            ebur128_true_peak(reference, ch, &tp);
            whole = std::max(whole, tp);
        }
        EXPECT_EQ(meter.peak(), whole);
        EXPECT_GT(meter.peak(), 0.5);
        ebur128_destroy(&reference);
    }
}

// A meter primed with the frames before a feed reads that feed as the meter
// fed everything from the start does; priming with fewer frames than the
// history counts silence before them, and priming measures nothing.
TEST(TruePeakMeter, PrimingStandsForTheFramesFedBefore) {
    std::vector<float> programme(2 * 4000);
    for (std::size_t f = 0; f < 4000; ++f) {
        const float spike = f % 997 == 996 ? 0.9F : 0.0F;  // the last frames of each 997
        programme[2 * f] = static_cast<float>(0.2 * std::sin(static_cast<double>(f) * 2.9)) + spike;
        programme[2 * f + 1] = -programme[2 * f];
    }
    TruePeakMeter continuous;
    continuous.add(programme.data(), 997);
    TruePeakMeter primed;
    primed.prime(programme.data(), 997);
    EXPECT_EQ(primed.peak(), 0.0);
    const float* next = programme.data() + 2 * 997;
    EXPECT_EQ(primed.add(next, 3003), continuous.add(next, 3003));

    TruePeakMeter fed;
    TruePeakMeter short_primed;
    const std::vector<float> silence(2 * TruePeakMeter::kHistoryFrames, 0.0F);
    fed.add(silence.data(), TruePeakMeter::kHistoryFrames - 2);
    fed.add(programme.data() + 2 * 995, 2);
    short_primed.prime(programme.data() + 2 * 995, 2);
    EXPECT_EQ(short_primed.add(next, 10), fed.add(next, 10));
}

}  // namespace
}  // namespace tavik::mlt_engine::loudness_analysis
