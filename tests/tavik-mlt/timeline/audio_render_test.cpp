#include "tavik-mlt/timeline/audio_render.hpp"

#include <cmath>
#include <cstring>
#include <regex>

#include <gtest/gtest.h>

#include "tavik-mlt/timeline/audio_filters.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

// 4 s of a 440 Hz sine at 48 kHz, the same on both channels, as float WAV.
const std::filesystem::path& sine_wav() {
    static const auto file = mlt::test::make_media(
        "sine 440.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -ac 2 -c:a pcm_f32le");
    return file;
}

// Interleaved stereo floats of the file as ffmpeg decodes it.
std::vector<float> ffmpeg_samples(const std::filesystem::path& file) {
    const auto raw = tavik::test::shell_output("ffmpeg -v error -i " + tavik::test::shell_quote(file.string()) +
                                               " -f f32le -ac 2 -ar 48000 -");
    EXPECT_TRUE(raw.has_value());
    std::vector<float> values(raw ? raw->size() / sizeof(float) : 0);
    if (raw) std::memcpy(values.data(), raw->data(), values.size() * sizeof(float));
    return values;
}

TimelineSpec sine_timeline(std::uint32_t frames = 100) {
    TimelineSpec spec;
    spec.profile = hd_profile();
    spec.profile.width = 320;
    spec.profile.height = 180;
    TrackSpec track;
    track.kind = TrackKind::AudioOnly;
    track.clips.push_back(media_clip(0, frames, sine_wav().string()));
    spec.tracks.push_back(std::move(track));
    return spec;
}

CompiledTimeline compile(const TimelineSpec& spec) {
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    EXPECT_TRUE(graph) << (graph ? "" : graph.error().message());
    return std::move(*graph);
}

struct Collected {
    std::vector<AudioChunk> chunks;
    std::vector<float> samples;
};

std::expected<AudioRenderSummary, MltError> collect(CompiledTimeline& graph, double start, double end,
                                                    Collected& out) {
    return graph.render_f32_audio_chunks({start, end, 48000, 2}, [&](AudioChunk chunk) -> std::expected<void, MltError> {
        out.samples.insert(out.samples.end(), chunk.samples.begin(), chunk.samples.end());
        out.chunks.push_back(std::move(chunk));
        return {};
    });
}

TEST(AudioRenderTest, SineChunksMatchFfmpegDecode) {
    auto graph = compile(sine_timeline());
    const auto reference = ffmpeg_samples(sine_wav());
    ASSERT_GE(reference.size(), 96000u * 2);

    Collected whole;
    auto summary = collect(graph, 0.0, 1.0, whole);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->samples, 48000u);
    EXPECT_EQ(summary->chunks, 25u);
    EXPECT_EQ(summary->sample_rate, 48000u);
    EXPECT_EQ(summary->channels, 2u);
    ASSERT_EQ(whole.chunks.size(), 25u);
    std::uint64_t next = 0;
    for (const AudioChunk& chunk : whole.chunks) {
        EXPECT_EQ(chunk.offset, next);
        EXPECT_EQ(chunk.frames, 1920u);
        EXPECT_EQ(chunk.samples.size(), chunk.frames * 2u);
        next += chunk.frames;
    }
    float worst = 0;
    for (std::size_t i = 0; i < whole.samples.size(); ++i) {
        worst = std::max(worst, std::fabs(whole.samples[i] - reference[i]));
    }
    EXPECT_LT(worst, 1e-4f);

    // A start and an end inside frames: a short first and last chunk.
    Collected part;
    summary = collect(graph, 0.01, 0.505, part);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->samples, 24240u - 480u);
    ASSERT_FALSE(part.chunks.empty());
    EXPECT_EQ(part.chunks.front().offset, 0u);
    EXPECT_EQ(part.chunks.front().frames, 1920u - 480u);
    EXPECT_EQ(part.chunks.back().frames, 24240u - 23040u);
    worst = 0;
    for (std::size_t i = 0; i < part.samples.size(); ++i) {
        worst = std::max(worst, std::fabs(part.samples[i] - reference[480 * 2 + i]));
    }
    EXPECT_LT(worst, 1e-4f);

    // An end beyond the timeline is clamped.
    Collected tail;
    summary = collect(graph, 3.5, 10.0, tail);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->samples, 24000u);
}

TEST(AudioRenderTest, RangeAndOptionFailures) {
    struct Case {
        AudioRenderOptions options;
        const char* reason;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{-0.5, 1.0, 48000, 2}, "audio range must be finite, non-negative and non-empty"},
        {{nan, 1.0, 48000, 2}, "audio range must be finite, non-negative and non-empty"},
        {{1.0, 1.0, 48000, 2}, "audio range must be finite, non-negative and non-empty"},
        {{0.0, 1.0, 0, 2}, "audio sample rate is outside the MLT ABI range"},
        {{0.0, 1.0, 48000, 33}, "audio channel count must be within 1..=32"},
        {{0.0, 1.0, 48000, 0}, "audio channel count must be within 1..=32"},
        {{4.0, 5.0, 48000, 2}, "audio range starts beyond the compiled timeline"},
        {{0.0, 0.000001, 48000, 2}, "audio range resolves to zero samples"},
    };
    auto graph = compile(sine_timeline());
    for (const Case& c : cases) {
        int calls = 0;
        auto result = graph.render_f32_audio_chunks(c.options, [&](AudioChunk) -> std::expected<void, MltError> {
            ++calls;
            return {};
        });
        ASSERT_FALSE(result) << c.reason;
        EXPECT_EQ(result.error().message(), std::string("invalid timeline: ") + c.reason);
        EXPECT_EQ(calls, 0);
    }
    EXPECT_FALSE(audio_render::seconds_to_sample(48000, 1e300));
    EXPECT_EQ(*audio_render::seconds_to_sample(48000, 0.5 / 48000), 1);
}

TEST(AudioRenderTest, CallbackErrorEndsTheRender) {
    auto graph = compile(sine_timeline());
    int calls = 0;
    auto result = graph.render_f32_audio_chunks({0.0, 2.0, 48000, 2}, [&](AudioChunk) -> std::expected<void, MltError> {
        if (++calls == 3) return std::unexpected(MltError(mlt_error_kind::AudioAnalysisCancelled{}));
        return {};
    });
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<mlt_error_kind::AudioAnalysisCancelled>(result.error().kind()));
    EXPECT_EQ(calls, 3);
    // The graph stays usable.
    Collected again;
    EXPECT_TRUE(collect(graph, 0.0, 0.2, again));
}

double rms(const std::vector<float>& samples, std::size_t channel, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(samples[i * 2 + channel]) * samples[i * 2 + channel];
    return std::sqrt(sum / double(to - from));
}

// Gain, pan and fades as the rendered sound shows them, against the plain
// sine: per-channel level ratios over 0.2..1.0 s and the first 0.2 s.
TEST(AudioRenderTest, GainPanAndFadeChangeTheLevels) {
    struct Case {
        const char* name;
        std::function<void(TimelineSpec&)> change;
        double left, right;  // level ratios over 0.2..1.0 s
        double early_max;    // the ratio over the first 0.2 s is at most this
    };
    const Case cases[] = {
        {"clip gain 0.5", [](TimelineSpec& s) { s.tracks[0].clips[0].audio_gain = 0.5; }, 0.5, 0.5, 0.51},
        {"track gain 2", [](TimelineSpec& s) { s.tracks[0].gain = 2.0; }, 2.0, 2.0, 2.01},
        {"gain curve to 0", [](TimelineSpec& s) {
             s.tracks[0].clips[0].gain_curve = curve({{0, 0.0, 1}, {1, 0.0, 1}});
         }, 0.0, 0.0, 0.01},
        {"pan hard left", [](TimelineSpec& s) { s.tracks[0].pan = -1.0; }, 1.0, 0.0, 1.01},
        {"pan hard right", [](TimelineSpec& s) { s.tracks[0].pan = 1.0; }, 0.0, 1.0, 1.01},
        {"pan half right", [](TimelineSpec& s) { s.tracks[0].pan = 0.5; }, 0.5, 1.0, 1.01},
        {"fade in 1 s", [](TimelineSpec& s) { s.tracks[0].clips[0].audio_fades.push_back({25, 0, 0}); }, -1, -1, 0.25},
    };
    Collected plain;
    auto base = compile(sine_timeline());
    ASSERT_TRUE(collect(base, 0.0, 1.0, plain));
    const double base_early = rms(plain.samples, 0, 0, 9600);
    const double base_left = rms(plain.samples, 0, 9600, 48000);
    const double base_right = rms(plain.samples, 1, 9600, 48000);
    for (const Case& c : cases) {
        TimelineSpec spec = sine_timeline();
        c.change(spec);
        auto graph = compile(spec);
        Collected got;
        auto summary = collect(graph, 0.0, 1.0, got);
        ASSERT_TRUE(summary) << c.name << ": " << summary.error().message();
        const double left = rms(got.samples, 0, 9600, 48000) / base_left;
        const double right = rms(got.samples, 1, 9600, 48000) / base_right;
        if (c.left >= 0) {
            EXPECT_NEAR(left, c.left, 0.02) << c.name;
        }
        if (c.right >= 0) {
            EXPECT_NEAR(right, c.right, 0.02) << c.name;
        }
        // The kept side of a hard pan, and the end of a fade, stay loud.
        if (c.left < 0) {
            EXPECT_GT(left, c.right < 0 ? 0.3 : 0.9) << c.name;
        }
        if (c.right < 0 && c.left >= 0) {
            EXPECT_GT(right, 0.9) << c.name;
        }
        EXPECT_LE(rms(got.samples, 0, 0, 9600) / base_early, c.early_max) << c.name;
    }
}

// A pan curve from hard left to hard right over the first second: the far
// side is silent at each end and both sides are full at the centre.
TEST(AudioRenderTest, AnimatedPanFollowsItsCurve) {
    Collected plain;
    auto base = compile(sine_timeline());
    ASSERT_TRUE(collect(base, 0.0, 1.0, plain));
    TimelineSpec spec = sine_timeline();
    spec.tracks[0].pan_curve = curve({{0, -1.0, 1}, {24, 1.0, 1}});
    auto graph = compile(spec);
    Collected got;
    auto summary = collect(graph, 0.0, 1.0, got);
    ASSERT_TRUE(summary) << summary.error().message();
    // Windows of one frame (1920 samples): the first, the centre (frame 12,
    // pan 0) and the last.
    const auto ratio = [&](std::size_t channel, std::size_t frame) {
        const std::size_t from = frame * 1920, to = from + 1920;
        return rms(got.samples, channel, from, to) / rms(plain.samples, channel, from, to);
    };
    struct Window {
        std::size_t frame;
        double left, right, tolerance;
    };
    // Within a frame the pan moves by 1/12, so the far side of the ends
    // may carry up to that much.
    for (const Window& w : {Window{0, 1.0, 0.0, 0.09}, Window{12, 1.0, 1.0, 0.09},
                            Window{24, 0.0, 1.0, 0.02}}) {
        EXPECT_NEAR(ratio(0, w.frame), w.left, w.tolerance) << "frame " << w.frame;
        EXPECT_NEAR(ratio(1, w.frame), w.right, w.tolerance) << "frame " << w.frame;
    }
}

std::optional<double> ebur128_peak(const std::filesystem::path& file) {
    const auto text = tavik::test::shell_output("ffmpeg -nostats -hide_banner -i " +
                                                tavik::test::shell_quote(file.string()) +
                                                " -af ebur128=peak=sample -f null - 2>&1");
    if (!text) return std::nullopt;
    std::smatch match;
    const std::regex peak(R"(Sample peak:\s*\n\s*Peak:\s*(-?[0-9.]+|-inf) dBFS)");
    if (!std::regex_search(*text, match, peak)) return std::nullopt;
    return std::stod(match[1].str());
}

TEST(AudioRenderTest, MasterLimiterHoldsTheCeilingAsEbur128Measures) {
    TimelineSpec spec = sine_timeline(50);
    spec.tracks[0].gain = 7.0;
    ExportOptions options;
    options.container = "wav";
    options.audio_codec = "pcm_f32le";
    options.audio_only = true;
    const auto dir = mlt::test::media_dir();

    auto loud = compile(spec);
    ASSERT_TRUE(loud.export_to(dir / "unlimited.wav", options));
    const auto loud_peak = ebur128_peak(dir / "unlimited.wav");
    ASSERT_TRUE(loud_peak);
    EXPECT_GT(*loud_peak, 20.0 * std::log10(0.25) + 3.0);

    auto limited = compile(spec);
    ASSERT_TRUE(attach_master_limiter(limited, 0.25, 50));
    auto exported = limited.export_to(dir / "limited.wav", options);
    ASSERT_TRUE(exported) << exported.error().message();
    const auto peak = ebur128_peak(dir / "limited.wav");
    ASSERT_TRUE(peak);
    EXPECT_LT(*peak, 20.0 * std::log10(0.25) + 0.5);
}

TEST(AudioRenderTest, MasterLimiterParameters) {
    struct Case {
        double ceiling, release;
        const char* reason;  // null: attaches
    };
    const Case cases[] = {
        {0.0624, 50, "master limiter ceiling must be between 0.0625 and 1.0"},
        {std::nan(""), 50, "master limiter ceiling must be between 0.0625 and 1.0"},
        {1.0001, 50, "master limiter ceiling must be between 0.0625 and 1.0"},
        {0.5, 0.5, "master limiter release must be between 1 and 8000 ms"},
        {0.5, 8000.5, "master limiter release must be between 1 and 8000 ms"},
        {0.0625, 8000, nullptr},
        {1.0, 1, nullptr},
    };
    for (const Case& c : cases) {
        auto graph = compile(sine_timeline(10));
        const std::size_t before = graph.graph().filters.size();
        auto result = attach_master_limiter(graph, c.ceiling, c.release);
        if (c.reason == nullptr) {
            EXPECT_TRUE(result) << c.ceiling;
            EXPECT_EQ(graph.graph().filters.size(), before + 1);
        } else {
            ASSERT_FALSE(result) << c.reason;
            EXPECT_EQ(result.error().message(), std::string("invalid timeline: ") + c.reason);
            EXPECT_EQ(graph.graph().filters.size(), before);
        }
    }
}

TEST(AudioRenderTest, MetadataPropertyNames) {
    EXPECT_EQ(*metadata_property_name("title_2"), "meta.attr.title_2.markup");
    EXPECT_EQ(*metadata_property_name("Album-Artist"), "meta.attr.Album-Artist.markup");
    const std::pair<std::string, std::string> refused[] = {
        {"", "\"\""}, {"a.b", "\"a.b\""}, {"a b", "\"a b\""}, {"q\"\\", "\"q\\\"\\\\\""}, {"x\n", "\"x\\n\""}};
    for (const auto& [key, quoted] : refused) {
        auto name = metadata_property_name(key);
        ASSERT_FALSE(name) << key;
        EXPECT_EQ(name.error().message(), "invalid timeline: invalid export metadata key " + quoted);
    }
}

TEST(AudioRenderTest, MeterReadingsFollowTheGenerationProtocol) {
    auto graph = compile(sine_timeline(10));
    auto meter = audio_meter::attach_preview_audio_meter(graph);
    ASSERT_TRUE(meter) << meter.error().message();
    const MltApi& api = graph.graph().api();
    MltProperties properties = api.mlt_filter_properties(*meter);
    const auto write = [&](const char* name, const char* value) {
        ASSERT_TRUE(set_property(api, properties, name, value));
    };
    std::optional<audio_meter::AudioLevels> cache;
    // Mid-write with nothing cached: silence.
    write("generation", "1");
    write("left_peak_db", "-3");
    EXPECT_EQ(audio_meter::levels_or_last(api, properties, cache), audio_meter::AudioLevels{});
    EXPECT_FALSE(cache);

    write("generation", "2");
    write("right_peak_db", "-4");
    write("left_rms_db", "-10");
    write("right_rms_db", "-11");
    const audio_meter::AudioLevels reading{-3, -4, -10, -11};
    EXPECT_EQ(audio_meter::levels_or_last(api, properties, cache), reading);
    ASSERT_TRUE(cache);

    // Mid-write again: the cached reading, not the half-written values.
    write("generation", "3");
    write("left_peak_db", "-50");
    EXPECT_EQ(audio_meter::levels_or_last(api, properties, cache), reading);
}

}  // namespace
}  // namespace tavik::mlt::timeline
