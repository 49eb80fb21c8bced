#include "tavik-mlt/src/media_probe/keyframes.hpp"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "tavik-mlt/src/media_probe/pixel_format.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/media_fixtures.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint32_t> ffprobe_keyframes(const std::filesystem::path& file) {
    std::vector<std::uint32_t> times;
    for (const auto& packet : test::ffprobe_video_packets(file)) {
        if (packet.keyframe) times.push_back(packet.ms);
    }
    return times;
}

TEST(KeyframeProbe, KeyframeTimesMatchFfprobe) {
    const auto probed = test::real_runtime().probe_keyframe_timestamps(test::gop12_clip(), 10s);
    ASSERT_TRUE(probed) << probed.error().message();
    EXPECT_EQ(*probed, ffprobe_keyframes(test::gop12_clip()));
    EXPECT_EQ(*probed, (std::vector<std::uint32_t>{0, 480, 960, 1440, 1920, 2400, 2880}));
}

// Module answers without the module: the export's result codes.
std::int32_t g_keyframe_answer = 0;
std::int32_t answer_keyframes(const char*, std::int32_t, std::uint32_t* slots, std::int32_t count) {
    if (g_keyframe_answer > 0) {
        for (std::int32_t i = 0; i < std::min(g_keyframe_answer, count); ++i) slots[i] = static_cast<std::uint32_t>((i % 3) * 40);
    }
    return g_keyframe_answer;
}

TEST(KeyframeProbe, ResultCodesAndOverflow) {
    const keyframes::KeyframeBinding binding = keyframes::KeyframeProbe{&answer_keyframes, nullptr};
    const auto clip = test::gop12_clip();
    const auto with = [&](std::int32_t answer) {
        g_keyframe_answer = answer;
        return keyframes::probe_keyframes_with(binding, clip, 2s);
    };
    EXPECT_EQ(*with(5), (std::vector<std::uint32_t>{0, 40, 80}));
    EXPECT_EQ(*with(65'537), std::vector<std::uint32_t>{});
    const std::pair<std::int32_t, std::string> failures[] = {
        {-4, "tavik_probe_keyframes_ms rejected its arguments"},
        {-3, "keyframe scan exceeded 2000 ms"},
        {-2, "FFmpeg could not open or probe the file"},
        {-9, "tavik_probe_keyframes_ms returned unexpected code -9"},
    };
    for (const auto& [answer, text] : failures) {
        const auto probed = with(answer);
        ASSERT_FALSE(probed);
        EXPECT_EQ(probed.error().message(), "MLT could not probe media at " + clip.string() + ": " + text);
    }
    g_keyframe_answer = 0;
    EXPECT_TRUE(keyframes::probe_keyframes_with(binding, clip, 600'000ms));
    EXPECT_TRUE(keyframes::probe_keyframes_with(binding, clip, 600'001ms).error().message().ends_with(
        ": keyframe scan timeout must be within 1..=600000 milliseconds"));
}

TEST(KeyframeProbe, AnUnboundProbeSaysWhy) {
    const auto binding = keyframes::load_keyframe_probe(
        std::unexpected(MltError(mlt_error_kind::WarpAnalysisLibraryNotFound{"libmlttavik.so (gone)"})));
    const auto probed = keyframes::probe_keyframes_with(binding, test::gop12_clip(), 1s);
    ASSERT_FALSE(probed);
    EXPECT_TRUE(probed.error().message().ends_with(
        ": keyframe scan unavailable: no libmlttavik candidate could be loaded: libmlttavik.so (gone)"));

    auto library = DynamicLibrary::open(TAVIK_FAKE_MODULE);
    ASSERT_TRUE(library);
    const auto alpha = pixel_format::load_alpha_probe(std::move(*library));
    const auto answered = pixel_format::probe_video_has_alpha_with(alpha, test::alpha_clip(), 1s);
    ASSERT_FALSE(answered);
    EXPECT_TRUE(answered.error().is<mlt_error_kind::PixelFormatAlphaUnavailable>());
    EXPECT_TRUE(answered.error().message().starts_with("Tavik MLT module cannot probe pixel-format alpha: " +
                                                       std::string(TAVIK_FAKE_MODULE) +
                                                       " does not export tavik_probe_video_has_alpha ("));
}

TEST(AlphaProbe, AlphaFollowsThePixelFormat) {
    const auto& runtime = test::real_runtime();
    const auto alpha = runtime.probe_video_has_alpha(test::alpha_clip(), 5s);
    const auto opaque = runtime.probe_video_has_alpha(test::plain_clip(), 5s);
    ASSERT_TRUE(alpha && opaque);
    EXPECT_EQ(*alpha, std::optional<bool>(true));
    EXPECT_EQ(*opaque, std::optional<bool>(false));
}

std::int32_t g_alpha_answer = 0;
std::int32_t answer_alpha(const char*, std::int32_t) { return g_alpha_answer; }

TEST(AlphaProbe, ResultCodesAndTimeouts) {
    const pixel_format::AlphaBinding binding = pixel_format::AlphaProbe{&answer_alpha, nullptr};
    const auto clip = test::alpha_clip();
    const auto with = [&](std::int32_t answer, std::chrono::nanoseconds timeout = 2s) {
        g_alpha_answer = answer;
        return pixel_format::probe_video_has_alpha_with(binding, clip, timeout);
    };
    EXPECT_EQ(*with(1), std::optional<bool>(true));
    EXPECT_EQ(*with(0), std::optional<bool>(false));
    EXPECT_EQ(*with(-1), std::nullopt);
    EXPECT_TRUE(with(-3).error().message().ends_with(": alpha probe exceeded 2000 ms"));
    EXPECT_TRUE(with(-2).error().message().ends_with(": FFmpeg could not open or probe the file"));
    EXPECT_TRUE(with(7).error().message().ends_with(": tavik_probe_video_has_alpha returned unexpected code 7"));
    EXPECT_TRUE(with(1, 60'000ms));
    EXPECT_TRUE(with(1, 60'001ms).error().message().ends_with(
        ": alpha probe timeout must be within 1..=60000 milliseconds"));
}

}  // namespace
}  // namespace tavik::mlt
