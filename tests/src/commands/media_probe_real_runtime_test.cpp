// The media probe and the file facts on Debian's MLT against ffmpeg-made
// media, with ffprobe and exiftool as the oracles: turned anamorphic phone
// clips, HDR tags, sound only, variable rate, one-frame PNG movies, alpha
// in ProRes 4444 and PNG, and the bounded probe giving up at its bound while
// a render holds the decoder gate.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/media/file_facts.hpp"
#include "media/probe.hpp"
#include "media/probe_bounded.hpp"
#include "runtime/runtime.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::media {
namespace {

namespace fs = std::filesystem;

class MediaProbeReal : public ::testing::Test {
protected:
    fs::path make(const std::string& name, const std::string& arguments) {
        const fs::path file = dir_.path() / name;
        if (!test::make_media_with_ffmpeg(file, arguments)) ADD_FAILURE() << "ffmpeg could not make " << name;
        return file;
    }
    static ProbedMedia probe(const fs::path& file) {
        auto probed = probe_media_with_metadata_at(mlt::test::real_runtime(), file, mlt::RenderPriority::Foreground);
        EXPECT_TRUE(probed) << (probed ? "" : probed.error().to_string());
        return probed ? *probed : ProbedMedia{};
    }
    static std::string ffprobe_entry(const fs::path& file, const std::string& stream, const std::string& entry) {
        auto out = test::shell_output("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entry +
                                      " -of default=noprint_wrappers=1:nokey=1 " + test::shell_quote(file.string()));
        std::string text = out.value_or("");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    static double ratio(const std::string& text) {
        const auto at = text.find_first_of(":/");
        if (at == std::string::npos) return std::strtod(text.c_str(), nullptr);
        return std::strtod(text.substr(0, at).c_str(), nullptr) / std::strtod(text.substr(at + 1).c_str(), nullptr);
    }

    test::ScratchDir dir_{"media-probe-real"};
};

TEST_F(MediaProbeReal, APortraitPhoneClipComesBackAsDisplayed) {
    // The muxer writes the turn only when it copies the stream.
    const fs::path plain = make("plain.mp4",
                                "-f lavfi -i testsrc=size=64x36:rate=25 -t 1 -vf setsar=4/3 -c:v libx264 "
                                "-pix_fmt yuv420p");
    const fs::path clip = make("phone.mp4", "-i " + test::shell_quote(plain.string()) +
                                                " -c copy -metadata:s:v:0 rotate=90");
    const auto rotation = test::shell_output("exiftool -s3 -Rotation " + test::shell_quote(clip.string()));
    ASSERT_TRUE(rotation);
    const int degrees = std::atoi(rotation->c_str());
    ASSERT_EQ(degrees % 180, 90) << "exiftool sees no quarter turn";
    const std::uint32_t stored_width = std::stoul(ffprobe_entry(clip, "v:0", "width"));
    const std::uint32_t stored_height = std::stoul(ffprobe_entry(clip, "v:0", "height"));
    const double sar = ratio(ffprobe_entry(clip, "v:0", "sample_aspect_ratio"));
    ASSERT_DOUBLE_EQ(sar, 4.0 / 3.0);

    const ProbedMedia probed = probe(clip);
    EXPECT_EQ(probed.media_info.width, stored_height);
    EXPECT_EQ(probed.media_info.height, stored_width);
    EXPECT_NEAR(probed.media_info.pixel_aspect_ratio, 1.0 / sar, 1e-9);
    EXPECT_EQ(probed.display_rotation_degrees, degrees);
    EXPECT_FALSE(probed.display_flip_horizontal);
    EXPECT_EQ(probed.media_info.codec_video, ffprobe_entry(clip, "v:0", "codec_name"));
    EXPECT_NEAR(probed.media_info.fps, 25.0, 1e-6);

    // The bounded probe keeps the geometry and drops the orientation.
    const auto bounded = runtime::block_on(probe_media_silent_bounded(mlt::test::real_runtime(), std::chrono::seconds(20), clip));
    ASSERT_TRUE(bounded) << bounded.error().to_string();
    EXPECT_EQ(bounded->media_info, probed.media_info);
    EXPECT_EQ(bounded->display_rotation_degrees, 0);
    EXPECT_FALSE(bounded->color.source);
}

TEST_F(MediaProbeReal, HdrTagsBecomeTheSourceColourSpace) {
    struct Case {
        const char* name;
        const char* tags;
        types::ColorTransfer transfer;
        const char* ffprobe_transfer;
    };
    const Case cases[] = {
        {"hlg.mp4", "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc", types::ColorTransfer::Hlg,
         "arib-std-b67"},
        {"pq.mp4", "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc", types::ColorTransfer::Pq,
         "smpte2084"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path clip =
            make(c.name, std::string("-f lavfi -i testsrc=size=64x36:rate=25 -t 0.5 -c:v libx264 -pix_fmt yuv420p ") +
                             c.tags);
        ASSERT_EQ(ffprobe_entry(clip, "v:0", "color_primaries"), "bt2020");
        ASSERT_EQ(ffprobe_entry(clip, "v:0", "color_transfer"), c.ffprobe_transfer);
        const ProbedMedia probed = probe(clip);
        ASSERT_TRUE(probed.color.source);
        EXPECT_EQ(probed.color.source->primaries, types::ColorPrimaries::Bt2020);
        EXPECT_EQ(probed.color.source->transfer, c.transfer);
        EXPECT_EQ(probed.color.source->range, types::ColorRange::Limited);  // ffprobe: tv
        EXPECT_FALSE(probed.color.source->hdr);
        EXPECT_FALSE(probed.color.interpretation);
    }
}

TEST_F(MediaProbeReal, SoundOnlyVariableRateAndOneFrameMovies) {
    const fs::path wav = make("tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a pcm_s16le");
    ProbedMedia probed = probe(wav);
    EXPECT_EQ(probed.media_info.codec_video, "");
    EXPECT_EQ(probed.media_info.width, 0u);
    EXPECT_EQ(probed.media_info.pixel_aspect_ratio, 1.0);
    EXPECT_EQ(probed.media_info.fps, 0.0);
    EXPECT_FALSE(probed.color.source);
    EXPECT_TRUE(probed.media_info.has_audio);
    EXPECT_EQ(probed.media_info.codec_audio, ffprobe_entry(wav, "a:0", "codec_name"));
    EXPECT_EQ(probed.media_info.sample_rate, std::stoul(ffprobe_entry(wav, "a:0", "sample_rate")));
    EXPECT_EQ(probed.media_info.channels, std::stoul(ffprobe_entry(wav, "a:0", "channels")));
    EXPECT_NEAR(probed.media_info.duration, 1.0, 0.05);

    // 30 frames at 30 fps, then 30 more at 15 fps: three seconds.
    const fs::path vfr = make("vfr.mkv",
                              "-f lavfi -i testsrc=size=64x36:rate=30 -t 2 "
                              "-vf \"setpts='if(lt(N,30),N,30+(N-30)*2)/(30*TB)'\" -fps_mode vfr -c:v libx264 "
                              "-pix_fmt yuv420p");
    const auto duration = test::shell_output("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                             test::shell_quote(vfr.string()));
    ASSERT_TRUE(duration);
    probed = probe(vfr);
    EXPECT_NEAR(probed.media_info.duration, std::strtod(duration->c_str(), nullptr), 0.1);
    EXPECT_GE(probed.media_info.fps, 15.0 - 1e-6);
    EXPECT_LE(probed.media_info.fps, 30.0 + 1e-6);

    const fs::path card = make("card.mov", "-f lavfi -i color=red:size=64x36:rate=25 -frames:v 1 -c:v png");
    ASSERT_EQ(ffprobe_entry(card, "v:0", "codec_name"), "png");
    probed = probe(card);
    EXPECT_EQ(probed.media_info.codec_video, "png");
    EXPECT_EQ(probed.media_info.width, 64u);
    EXPECT_EQ(probed.media_info.height, 36u);
    EXPECT_EQ(probed.media_info.duration, 0.0);
    EXPECT_EQ(probed.media_info.fps, 0.0);
    EXPECT_FALSE(probed.media_info.has_audio);

    const fs::path missing = dir_.path() / "missing.mp4";
    const auto failed = probe_media_with_metadata_at(mlt::test::real_runtime(), missing);
    ASSERT_FALSE(failed);
    const auto* kind = failed.error().as<error_kind::MediaProbe>();
    ASSERT_NE(kind, nullptr);
    EXPECT_TRUE(kind->message.starts_with("MLT media probe failed for '" + missing.string() + "': ")) << kind->message;
}

TEST_F(MediaProbeReal, TheBoundedProbeAnswersAtItsBoundNotWhenTheProbeEnds) {
    const fs::path file = make("held.mp4", "-f lavfi -i testsrc=size=64x36:rate=25 -t 0.5 -c:v libx264");
    // A render that holds the decoder gate keeps the probe waiting until it ends.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::thread holder([&] {
        mlt::with_decoder_gate_cancellable(mlt::RenderPriority::Foreground, std::nullopt, mlt::CancelQuery{}, false,
                                           [&] {
                                               holding.set_value();
                                               released.wait();
                                               return 0;
                                           });
    });
    holding.get_future().wait();
    auto answer = std::async(std::launch::async, [&] {
        return runtime::block_on(probe_media_silent_bounded(mlt::test::real_runtime(), std::chrono::milliseconds(300), file));
    });
    const bool in_time = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(in_time) << "no answer while the probe waited";
    const auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TavikError(error_kind::MediaProbe{"MLT media probe timed out", {}}));
    // With the gate free the same file probes, after the dropped probe.
    EXPECT_EQ(probe(file).media_info.width, 64u);
    // The given-up probe still reads the file: the folder goes, and the
    // engine closes at exit, only once it has finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bounded_probes_running() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(bounded_probes_running(), 0u);
}

TEST_F(MediaProbeReal, AlphaFactsFollowThePixelFormat) {
    struct Case {
        const char* name;
        const char* arguments;
        std::optional<bool> alpha;
    };
    const Case cases[] = {
        {"p4444.mov", "-f lavfi -i testsrc=size=64x36:rate=25 -t 0.5 -c:v prores_ks -profile:v 4444 "
                      "-pix_fmt yuva444p10le", true},
        {"rgba.mov", "-f lavfi -i testsrc=size=64x36:rate=25 -t 0.5 -vf format=rgba -c:v png -pix_fmt rgba", true},
        {"plain.mp4", "-f lavfi -i testsrc=size=64x36:rate=25 -t 0.5 -c:v libx264 -pix_fmt yuv420p", false},
        {"p422.mov", "-f lavfi -i testsrc=size=64x36:rate=25 -t 0.5 -c:v prores_ks -profile:v 3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = make(c.name, c.arguments);
        const std::string pix_fmt = ffprobe_entry(file, "v:0", "pix_fmt");
        ASSERT_EQ(pix_fmt.find('a') != std::string::npos && pix_fmt != "gray", *c.alpha) << pix_fmt;
        const file_facts::MediaFileFacts facts = file_facts::facts_for(&mlt::test::real_runtime(), file.string(), true);
        EXPECT_EQ(facts.size_bytes, fs::file_size(file));
        EXPECT_EQ(facts.has_alpha, c.alpha);
        EXPECT_EQ(file_facts::facts_for(&mlt::test::real_runtime(), file.string(), false).has_alpha, std::nullopt);
    }
}

}  // namespace
}  // namespace tavik::commands::media
