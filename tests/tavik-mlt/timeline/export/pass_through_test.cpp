// An export of an untouched clip must carry the decoder's own picture, as
// MLT gives it for the file alone, and every clip the compositor changes
// must still be composited.

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;
using tavik::test::shell_output;
using tavik::test::shell_quote;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

std::string made(const char* name, const char* pixels) {
    return mlt::test::make_media(name, std::string("-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 "
                                                   "-c:v libx264 -g 7 -bf 2 -crf 20 ") +
                                           pixels)
        .string();
}

std::string limited709() {
    return made("pass 709.mp4", "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
                                "-color_range tv");
}
std::string tagged601() {
    return made("pass 601.mp4", "-pix_fmt yuv420p -colorspace smpte170m -color_primaries smpte170m "
                                "-color_trc smpte170m -color_range tv");
}

std::filesystem::path pass_dir() {
    static const auto dir = [] {
        auto d = mlt::test::media_dir() / "pass-through";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// One MD5 per decoded frame of a raw 4:2:0 file.
std::vector<std::string> frame_md5s(const std::filesystem::path& file) {
    const std::string command = "ffmpeg -nostdin -v error -i " + shell_quote("file:" + file.string()) +
                                " -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'";
    const auto text = shell_output(command);
    EXPECT_TRUE(text.has_value()) << command;
    std::vector<std::string> md5s;
    std::string line;
    for (std::istringstream in(text.value_or("")); std::getline(in, line);) {
        if (!line.empty()) md5s.push_back(line);
    }
    return md5s;
}

ExportOptions raw_options() {
    ExportOptions options;
    options.container = "nut";
    options.video_codec = "rawvideo";
    options.pixel_format = "yuv420p";
    options.audio_codec = std::nullopt;
    options.audio_only = false;
    return options;
}

std::vector<std::string> exported(const TimelineSpec& spec, const std::string& name) {
    auto graph = CompiledTimeline::compile_for_export(mlt::test::real_runtime(), spec, std::nullopt);
    EXPECT_TRUE(graph) << graph.error().message();
    if (!graph) return {};
    const auto path = pass_dir() / (name + ".nut");
    auto written = graph->export_controlled(path, raw_options(), nullptr, nullptr);
    EXPECT_TRUE(written) << written.error().message();
    return frame_md5s(path);
}

// The sequence's profile as an MLT profile file.
std::string profile_file() {
    static const std::string path = [] {
        const auto file = pass_dir() / "profile";
        std::ofstream(file) << "description=pass-through\nframe_rate_num=25\nframe_rate_den=1\nwidth=" << kWidth
                            << "\nheight=" << kHeight
                            << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                               "display_aspect_num=16\ndisplay_aspect_den=9\ncolorspace=709\n";
        return file.string();
    }();
    return path;
}

// MLT's picture of the file alone, frames [in, out], through the same
// consumer settings.
std::vector<std::string> mlt_alone(const std::string& file, std::uint32_t in, std::uint32_t out) {
    const auto path = pass_dir() / ("alone " + std::to_string(in) + "-" + std::to_string(out) + ".nut");
    std::filesystem::remove(path);
    const std::string command =
        std::string(TAVIK_PEER_ENV) + "MLT_REPOSITORY=" + shell_quote(TAVIK_MLT_REPOSITORY) +
        " MLT_DATA=" + shell_quote(TAVIK_MLT_DATA) + " FREI0R_PATH=/nonexistent melt -quiet " + shell_quote(file) +
        " in=" + std::to_string(in) + " out=" + std::to_string(out) + " -profile " + shell_quote(profile_file()) + " -consumer " +
        shell_quote("avformat:" + path.string()) + " f=nut vcodec=rawvideo pix_fmt=yuv420p an=1 progressive=1 real_time=-1 terminate_on_pause=1 2>&1";
    EXPECT_TRUE(shell_output(command).has_value()) << command;
    return frame_md5s(path);
}

SequenceProfile small_profile() { return sized_profile(kWidth, kHeight); }

TimelineSpec one_track(std::vector<ClipSpec> clips) {
    return one_track_timeline(small_profile(), std::move(clips), TrackKind::VideoOnly);
}

TEST(ExportPassThrough, AnUntouchedClipIsTheDecodersOwnPicture) {
    const std::string file = limited709();
    ClipSpec whole = media_clip(0, 20, file);
    whole.transform = identity_transform(kWidth, kHeight);
    EXPECT_EQ(exported(one_track({whole}), "whole"), mlt_alone(file, 0, 19));

    // A cut, the second clip from frame 10 of the file: each frame is its own
    // clip's picture, the first frame of each clip included.
    ClipSpec second = media_clip(8, 6, file);
    second.source_in = 10;
    auto want = mlt_alone(file, 0, 7);
    for (auto& md5 : mlt_alone(file, 10, 15)) want.push_back(md5);
    EXPECT_EQ(exported(one_track({media_clip(0, 8, file), second}), "cut"), want);
}

TEST(ExportPassThrough, ClipsTheCompositorChangesAreComposited) {
    const std::vector<std::string> plain = mlt_alone(limited709(), 0, 9);
    ASSERT_EQ(plain.size(), 10u);
    struct Case {
        const char* name;
        std::function<ClipSpec()> clip;
    };
    const Case cases[] = {
        {"half opacity", [] {
             ClipSpec c = media_clip(0, 10, limited709());
             c.opacity = 0.5;
             return c;
         }},
        {"scaled down", [] {
             ClipSpec c = media_clip(0, 10, limited709());
             VideoTransformSpec t = identity_transform(kWidth, kHeight);
             t.scale_x = 0.5;
             t.scale_y = 0.5;
             c.transform = t;
             return c;
         }},
        {"moved", [] {
             ClipSpec c = media_clip(0, 10, limited709());
             VideoTransformSpec t = identity_transform(kWidth, kHeight);
             t.translate_x = 0.25;
             c.transform = t;
             return c;
         }},
        // Its samples are Rec. 601: they must be converted into the sequence's Rec. 709.
        {"a 601 source", [] { return media_clip(0, 10, tagged601()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = exported(one_track({c.clip()}), c.name);
        ASSERT_EQ(frames.size(), plain.size());
        for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_NE(frames[i], plain[i]) << "frame " << i;
    }
}

}  // namespace
}  // namespace tavik::mlt::timeline
