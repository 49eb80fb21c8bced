#include "tavik-mlt/timeline/audio_playback.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

const std::filesystem::path& tone() {
    static const auto file = mlt::test::make_media(
        "playback tone.wav", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=4 -ac 2 -c:a pcm_s16le");
    return file;
}

TimelineSpec tone_timeline(std::uint32_t frames) {
    TimelineSpec spec;
    spec.profile = hd_profile();
    spec.profile.width = 320;
    spec.profile.height = 180;
    TrackSpec track;
    track.kind = TrackKind::AudioOnly;
    track.clips.push_back(media_clip(0, frames, tone().string()));
    spec.tracks.push_back(std::move(track));
    return spec;
}

// SDL's disk driver writes what it plays to this file instead of a device.
std::filesystem::path disk_output() {
    static const auto path = [] {
        auto p = mlt::test::media_dir() / "sdl disk audio.raw";
        setenv("SDL_DISKAUDIOFILE", p.c_str(), 1);
        return p;
    }();
    return path;
}

AudioPlaybackOptions disk_options() {
    AudioPlaybackOptions options;
    options.audio_driver = "disk";
    return options;
}

TEST(AudioPlayback, OptionChecks) {
    struct Case {
        double volume;
        std::int32_t buffer;
        const char* reason;
    };
    const Case cases[] = {
        {-0.0, 128, nullptr},
        {std::nan(""), 1024, "audio playback volume must be finite and non-negative"},
        {-0.1, 1024, "audio playback volume must be finite and non-negative"},
        {INFINITY, 1024, "audio playback volume must be finite and non-negative"},
        {1.0, 127, "audio playback buffer is outside SDL's supported range"},
    };
    (void)disk_output();
    for (const Case& c : cases) {
        AudioPlaybackOptions options = disk_options();
        options.volume = c.volume;
        options.audio_buffer = c.buffer;
        auto playback = AudioPlayback::prepare(mlt::test::real_runtime(), tone_timeline(40), options);
        if (c.reason == nullptr) {
            ASSERT_TRUE(playback) << playback.error().message();
            EXPECT_FALSE(playback->running());
            EXPECT_FALSE(playback->playing());
            EXPECT_EQ(playback->position_frames(), 0u);
        } else {
            ASSERT_FALSE(playback) << c.reason;
            EXPECT_EQ(playback.error().message(), std::string("invalid timeline: ") + c.reason);
        }
    }
}

TEST(AudioPlayback, PositionsAnchorsAndSuspension) {
    (void)disk_output();
    auto playback = AudioPlayback::prepare(mlt::test::real_runtime(), tone_timeline(40), disk_options());
    ASSERT_TRUE(playback) << playback.error().message();
    const double drain = playback->tail_drain_duration().count();
    EXPECT_NEAR(drain, 0.04 + 1024.0 / 48000.0, 1e-12);

    auto refused = playback->resume_from_frame(40);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "frame 40 is outside the compiled timeline duration 40");

    ASSERT_TRUE(playback->restore_stopped_frame(20));
    EXPECT_EQ(playback->position_frames(), 20u);
    EXPECT_FALSE(playback->playing());

    // A resume without a position while nothing is suspended does nothing.
    ASSERT_TRUE(playback->output_changed(OutputChange::resume(std::nullopt)));
    EXPECT_FALSE(playback->running());

    ASSERT_TRUE(playback->resume_from_frame(5));
    EXPECT_TRUE(playback->running());
    EXPECT_TRUE(playback->playing());
    EXPECT_GE(playback->position_frames(), 5u);

    // The coordinator saw the clock stall at frame 10 two seconds ago: the
    // playback resumes at the extrapolated frame, capped at the last one.
    const auto two_seconds_ago = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    ASSERT_TRUE(playback->output_changed(OutputChange::resume(Position{10, two_seconds_ago})));
    EXPECT_EQ(playback->position_frames(), 39u);
    EXPECT_TRUE(playback->is_at_end());

    playback->suspend_output();
    EXPECT_FALSE(playback->running());
    EXPECT_FALSE(playback->output_failed());
    EXPECT_EQ(playback->levels(), audio_meter::AudioLevels{});
    ASSERT_TRUE(playback->stop());
    EXPECT_FALSE(playback->playing());
}

TEST(AudioPlayback, PlaysTheToneThroughTheDiskDriver) {
    const auto output = disk_output();
    std::filesystem::remove(output);
    {
        auto playback = AudioPlayback::start(mlt::test::real_runtime(), tone_timeline(100), 0, disk_options());
        ASSERT_TRUE(playback) << playback.error().message();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_GT(playback->position_frames(), 0u);
        EXPECT_FALSE(playback->output_failed());
        ASSERT_TRUE(playback->stop());
    }
    ASSERT_TRUE(std::filesystem::exists(output));
    ASSERT_GT(std::filesystem::file_size(output), 48000u);
    // What was played is the tone at its level once the silence around it is
    // trimmed (ffmpeg spreads the mono sine over both channels at -3 dB).
    const auto stat = tavik::test::shell_output(
        "sox -t raw -r 48000 -e signed -b 16 -c 2 " + tavik::test::shell_quote(output.string()) +
        " -n silence 1 0.05 1% reverse silence 1 0.05 1% reverse stat 2>&1");
    ASSERT_TRUE(stat);
    const auto number = [&](const char* label) {
        std::smatch match;
        const std::regex pattern(std::string(label) + R"(:\s+([0-9.]+))");
        EXPECT_TRUE(std::regex_search(*stat, match, pattern)) << label << "\n" << *stat;
        return match.empty() ? -1.0 : std::stod(match[1].str());
    };
    EXPECT_GT(number("Length \\(seconds\\)"), 1.0) << *stat;
    EXPECT_NEAR(number("Maximum amplitude"), 0.125 * std::sqrt(0.5), 0.005) << *stat;
    EXPECT_NEAR(number("RMS     amplitude"), 0.125 * 0.5, 0.005) << *stat;

    // Its pitch, from the zero crossings of the left channel while it sounds.
    std::ifstream file(output, std::ios::binary);
    std::vector<std::int16_t> samples((std::filesystem::file_size(output)) / 2);
    file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    std::size_t first = samples.size(), last = 0, crossings = 0;
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        if (std::abs(samples[i]) > 500) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, last);
    for (std::size_t i = first + 2; i <= last; i += 2) {
        if ((samples[i - 2] < 0) != (samples[i] < 0)) ++crossings;
    }
    const double seconds = static_cast<double>(last - first) / 2.0 / 48000.0;
    EXPECT_NEAR(static_cast<double>(crossings) / 2.0 / seconds, 1000.0, 10.0);
}

}  // namespace
}  // namespace tavik::mlt::timeline
