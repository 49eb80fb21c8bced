// The energy speech detector on made-up 16 kHz samples: its settings and
// their limits, the tuning record as the page and the agent send it, and
// how hops become segments (gaps bridged, blips dropped, source times,
// chunk boundaries that change nothing, chunks it must refuse).

#include "media_embeddings/speech_segments.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik::commands::speech_segments {
namespace {

constexpr std::size_t kPerMs = 16;

// Audio laid out in stretches of silence and of a square wave of amplitude
// `level` (whose RMS is the amplitude).
class Signal {
public:
    Signal& quiet(std::size_t ms) { return add(ms, 0.0F); }
    Signal& loud(std::size_t ms, float level = 0.5F) { return add(ms, level); }
    const std::vector<float>& samples() const { return samples_; }

private:
    Signal& add(std::size_t ms, float level) {
        for (std::size_t i = 0; i < ms * kPerMs; ++i) samples_.push_back(i % 2 == 0 ? level : -level);
        return *this;
    }
    std::vector<float> samples_;
};

mlt::timeline::AudioChunk chunk_of(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    mlt::timeline::AudioChunk chunk;
    chunk.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(from),
                         samples.begin() + static_cast<std::ptrdiff_t>(from + count));
    chunk.offset = from;
    chunk.frames = static_cast<std::uint32_t>(count);
    chunk.sample_rate = kSpeechSampleRate;
    chunk.channels = 1;
    return chunk;
}

// The segments of `signal` fed in chunks of `chunk` samples.
std::vector<SpeechSegment> detect(const Signal& signal, AnalysisConfig config = {}, std::size_t chunk = 1600) {
    auto analyzer = SpeechStreamAnalyzer::create(config);
    EXPECT_TRUE(analyzer);
    const auto& samples = signal.samples();
    for (std::size_t from = 0; from < samples.size(); from += chunk) {
        const auto pushed = analyzer->push(chunk_of(samples, from, std::min(chunk, samples.size() - from)));
        EXPECT_TRUE(pushed) << pushed.error().message();
    }
    return analyzer->finish();
}

std::string rejection(const Result<AnalysisConfig>& validated) {
    return validated ? "" : validated.error().to_json().dump();
}

TEST(SpeechAnalysisConfig, ValidatesEachSettingInOrder) {
    const auto rejected = [](const char* text) { return TavikError::edit_rejected(text).to_json().dump(); };
    const std::string hop = rejected("speech RMS hop must be within 1..=1000ms");
    const std::string threshold = rejected("speech threshold must be finite and within -120..=0 dBFS");
    const std::string lengths = rejected("speech gap and minimum duration must not exceed 60 seconds");
    struct Case {
        const char* what;
        SpeechDetectionParams params;
        std::string expected;  // empty: accepted
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"defaults", {}, ""},
        {"hop 0", {.hop_ms = 0}, hop},
        {"hop 1001", {.hop_ms = 1001}, hop},
        {"hop 1000", {.hop_ms = 1000}, ""},
        {"threshold 0.5", {.threshold_dbfs = 0.5}, threshold},
        {"threshold -120.5", {.threshold_dbfs = -120.5}, threshold},
        {"threshold NaN", {.threshold_dbfs = nan}, threshold},
        {"threshold -120", {.threshold_dbfs = -120.0}, ""},
        {"threshold 0", {.threshold_dbfs = 0.0}, ""},
        {"gap 60001", {.min_gap_ms = 60001}, lengths},
        {"minimum 60001", {.min_segment_ms = 60001}, lengths},
        {"both 60000", {.min_gap_ms = 60000, .min_segment_ms = 60000}, ""},
        {"hop checked first", {.hop_ms = 0, .threshold_dbfs = 3.0, .min_gap_ms = 70000}, hop},
        {"threshold before lengths", {.threshold_dbfs = 3.0, .min_gap_ms = 70000}, threshold},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rejection(AnalysisConfig::from_params(c.params, 0).validate()), c.expected) << c.what;
    }

    const AnalysisConfig none = AnalysisConfig::from_params(std::nullopt, 12.5);
    EXPECT_EQ(none.threshold_dbfs, -35.0);
    EXPECT_EQ(none.hop_ms, 20u);
    EXPECT_EQ(none.min_gap_ms, 400u);
    EXPECT_EQ(none.min_segment_ms, 120u);
    EXPECT_EQ(none.offset_secs, 12.5);
    const AnalysisConfig some = AnalysisConfig::from_params(SpeechDetectionParams{.min_gap_ms = 250}, 0);
    EXPECT_EQ(some.min_gap_ms, 250u);
    EXPECT_EQ(some.hop_ms, 20u);
}

TEST(SpeechDetectionParamsJson, ReadsObjectsAndFourElementArrays) {
    const auto read = [](const std::string& text) { return json::from_text<SpeechDetectionParams>(text); };
    const auto object = read(R"({"hop_ms":10,"threshold_dbfs":-40,"unknown":true,"min_segment_ms":null})");
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_EQ(object->hop_ms, 10u);
    EXPECT_EQ(object->threshold_dbfs, -40.0);  // an integer is taken as its float value
    EXPECT_FALSE(object->min_gap_ms);
    EXPECT_FALSE(object->min_segment_ms);

    const auto array = read("[null,-30.5,250,null]");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_FALSE(array->hop_ms);
    EXPECT_EQ(array->threshold_dbfs, -30.5);
    EXPECT_EQ(array->min_gap_ms, 250u);

    struct Refused {
        const char* text;
        const char* message;
    };
    const Refused refused[] = {
        {"[null,null,null]", "invalid length 3, expected struct SpeechDetectionParams with 4 elements"},
        {"[null,null,null,null,null]", "trailing characters"},
        {R"({"hop_ms":"20"})", "invalid type: string \"20\", expected u32"},
        {R"({"hop_ms":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"hop_ms":20,"hop_ms":30})", "duplicate field `hop_ms`"},
        {"true", "invalid type: boolean `true`, expected struct SpeechDetectionParams"},
    };
    for (const Refused& r : refused) {
        const auto result = read(r.text);
        ASSERT_FALSE(result) << r.text;
        EXPECT_TRUE(result.error().to_string().starts_with(r.message)) << r.text << ": " << result.error().to_string();
    }
}

TEST(SpeechStreamAnalyzer, RefusesHopsOfNoSamplesOrBeyondTheSampleRange) {
    struct Case {
        std::uint32_t hop_ms;
        const char* message;
    };
    const Case cases[] = {
        {0, "MLT returned an invalid audio frame: speech RMS hop resolves to zero samples"},
        {1U << 28, "MLT returned an invalid audio frame: speech RMS hop exceeds the MLT sample range"},
    };
    for (const Case& c : cases) {
        AnalysisConfig config;
        config.hop_ms = c.hop_ms;
        const auto analyzer = SpeechStreamAnalyzer::create(config);
        ASSERT_FALSE(analyzer);
        EXPECT_EQ(analyzer.error().message(), c.message);
    }
}

TEST(SpeechStreamAnalyzer, FindsBurstsAtTheirHopEdgesInSourceTime) {
    const double half = 20 * std::log10(0.5);
    const auto burst = detect(Signal().quiet(500).loud(1000).quiet(500));
    ASSERT_EQ(burst.size(), 1u);
    EXPECT_EQ(burst[0], (SpeechSegment{0.5, 1.5, burst[0].peak_dbfs}));
    EXPECT_NEAR(burst[0].peak_dbfs, half, 1e-9);

    // With the range starting at 12 s, a burst at its very start begins at 12.
    AnalysisConfig later;
    later.offset_secs = 12.0;
    const auto at_start = detect(Signal().loud(300).quiet(600), later);
    ASSERT_EQ(at_start.size(), 1u);
    EXPECT_DOUBLE_EQ(at_start[0].start_secs, 12.0);
    EXPECT_DOUBLE_EQ(at_start[0].end_secs, 12.3);

    // Speech to the end of the range ends with the last whole hop.
    const auto running = detect(Signal().quiet(100).loud(910));
    ASSERT_EQ(running.size(), 1u);
    EXPECT_DOUBLE_EQ(running[0].start_secs, 0.1);
    EXPECT_DOUBLE_EQ(running[0].end_secs, 1.0);

    // Digital silence is never voiced, at any allowed threshold.
    AnalysisConfig lowest;
    lowest.threshold_dbfs = -120.0;
    EXPECT_TRUE(detect(Signal().quiet(2000), lowest).empty());
    // Just under the threshold is silence, at it is voiced.
    AnalysisConfig at_half;
    at_half.threshold_dbfs = half;
    EXPECT_TRUE(detect(Signal().loud(500, 0.4999F), at_half).empty());
    EXPECT_EQ(detect(Signal().loud(500, 0.5F), at_half).size(), 1u);
}

TEST(SpeechStreamAnalyzer, BridgesGapsUpToTheMinimumAndDropsShortSegments) {
    // 400 ms of silence (20 hops) inside speech is bridged; 420 ms is not.
    const auto bridged = detect(Signal().loud(200).quiet(400).loud(200, 0.25F).quiet(500));
    ASSERT_EQ(bridged.size(), 1u);
    EXPECT_DOUBLE_EQ(bridged[0].start_secs, 0.0);
    EXPECT_DOUBLE_EQ(bridged[0].end_secs, 0.8);
    EXPECT_NEAR(bridged[0].peak_dbfs, 20 * std::log10(0.5), 1e-9);  // the louder run's level

    const auto apart = detect(Signal().loud(200).quiet(420).loud(200).quiet(500));
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_DOUBLE_EQ(apart[0].end_secs, 0.2);
    EXPECT_DOUBLE_EQ(apart[1].start_secs, 0.62);

    // Bridging holds whatever the offset's rounding does to the times.
    AnalysisConfig offset;
    offset.offset_secs = 1234.567;
    EXPECT_EQ(detect(Signal().loud(200).quiet(400).loud(200).quiet(500), offset).size(), 1u);

    // A burst of exactly 120 ms is kept, one hop shorter is dropped, also
    // when it is the held segment a later run does not join.
    EXPECT_EQ(detect(Signal().quiet(100).loud(120).quiet(500)).size(), 1u);
    EXPECT_TRUE(detect(Signal().quiet(100).loud(100).quiet(500)).empty());
    const auto blip_then_speech = detect(Signal().loud(100).quiet(600).loud(300).quiet(100));
    ASSERT_EQ(blip_then_speech.size(), 1u);
    EXPECT_DOUBLE_EQ(blip_then_speech[0].start_secs, 0.7);

    // Two blips that join make one segment long enough to keep.
    EXPECT_EQ(detect(Signal().loud(80).quiet(300).loud(80).quiet(500)).size(), 1u);
}

TEST(SpeechStreamAnalyzer, ChunkBoundariesChangeNothing) {
    Signal signal;
    signal.quiet(130).loud(257).quiet(333).loud(90, 0.1F).quiet(701).loud(1003).quiet(17);
    AnalysisConfig config;
    config.hop_ms = 7;
    config.min_gap_ms = 300;
    const auto whole = detect(signal, config, signal.samples().size());
    ASSERT_EQ(whole.size(), 2u);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{111}, std::size_t{320}, std::size_t{4801}}) {
        EXPECT_EQ(detect(signal, config, chunk), whole) << chunk;
    }
}

TEST(SpeechStreamAnalyzer, RefusesChunksOutOfOrderOrFormatAndNonFiniteSamples) {
    const std::vector<float> samples(640, 0.25F);
    const auto first_error = [&](void (*spoil)(mlt::timeline::AudioChunk&), bool after_one) {
        auto analyzer = SpeechStreamAnalyzer::create({});
        if (after_one) {
            EXPECT_TRUE(analyzer->push(chunk_of(samples, 0, 320)));
        }
        auto chunk = chunk_of(samples, after_one ? 320 : 0, 320);
        spoil(chunk);
        const auto pushed = analyzer->push(chunk);
        return pushed ? std::string() : pushed.error().message();
    };
    const std::string prefix = "MLT returned an invalid audio frame: ";
    EXPECT_EQ(first_error([](mlt::timeline::AudioChunk& c) { c.offset = 300; }, true),
              prefix + "non-contiguous speech chunk start=300 expected=320 rate=16000 channels=1 values=320 samples=320");
    EXPECT_EQ(first_error([](mlt::timeline::AudioChunk& c) { c.sample_rate = 48000; }, false),
              prefix + "non-contiguous speech chunk start=0 expected=0 rate=48000 channels=1 values=320 samples=320");
    EXPECT_EQ(first_error([](mlt::timeline::AudioChunk& c) { c.channels = 2; }, false),
              prefix + "non-contiguous speech chunk start=0 expected=0 rate=16000 channels=2 values=320 samples=320");
    EXPECT_EQ(first_error([](mlt::timeline::AudioChunk& c) { c.frames = 160; }, false),
              prefix + "non-contiguous speech chunk start=0 expected=0 rate=16000 channels=1 values=320 samples=160");
    EXPECT_EQ(first_error([](mlt::timeline::AudioChunk& c) { c.samples[7] = std::numeric_limits<float>::infinity(); },
                          false),
              prefix + "speech PCM contains a non-finite sample");
    EXPECT_EQ(first_error([](mlt::timeline::AudioChunk& c) { c.samples[0] = std::nanf(""); }, true),
              prefix + "speech PCM contains a non-finite sample");
    EXPECT_EQ(first_error([](mlt::timeline::AudioChunk&) {}, true), "");
}

}  // namespace
}  // namespace tavik::commands::speech_segments
