// Which sources decode on one thread, against ffprobe's packet list, and
// that a graph so set draws the pictures of one left on MLT's threads.

#include "mlt_engine/session/intra_decode.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt_engine::session::intra_decode {
namespace {

namespace tl = mlt::timeline;

constexpr const char* kPattern = "-f lavfi -i testsrc=size=320x180:rate=25:duration=2 ";

std::filesystem::path intra_h264() {
    return mlt::test::make_media("intra.mp4", std::string(kPattern) + "-c:v libx264 -g 1 -pix_fmt yuv420p");
}
std::filesystem::path long_gop_h264() {
    return mlt::test::make_media("long gop.mp4",
                                 std::string(kPattern) + "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p");
}

// ffprobe's answer: the first packets, more than one, all keyframes.
bool ffprobe_intra(const std::filesystem::path& file) {
    const auto packets = mlt::test::ffprobe_video_packets(file);
    const auto probed = std::min<std::size_t>(packets.size(), kProbedPackets);
    return probed > 1 && std::all_of(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(probed),
                                     [](const mlt::test::ProbedPacket& p) { return p.keyframe; });
}

TEST(IntraDecode, AFileIsAllIntraWhenItsFirstPacketsAreAllKeyframes) {
    struct Source {
        std::filesystem::path file;
        bool intra;
    };
    const Source sources[] = {
        {intra_h264(), true},
        {long_gop_h264(), false},
        // A keyframe every other frame is still long-GOP to a seek.
        {mlt::test::make_media("gop two.mp4", std::string(kPattern) + "-c:v libx264 -g 2 -pix_fmt yuv420p"), false},
        {mlt::test::make_media("intra mjpeg.mov", std::string(kPattern) + "-c:v mjpeg -q:v 3"), true},
        // Audio beside intra video: the video stream is the one probed.
        {mlt::test::make_media("intra with tone.mov", std::string(kPattern) +
                                                          "-f lavfi -i sine=duration=2 -c:v mjpeg -c:a pcm_s16le"),
         true},
        {mlt::test::make_media("still.png", "-f lavfi -i testsrc=size=320x180 -frames:v 1"), false},
        {mlt::test::make_media("tone.wav", "-f lavfi -i sine=duration=1"), false},
    };
    for (const Source& source : sources) {
        EXPECT_EQ(all_intra_video(source.file), source.intra) << source.file;
        if (source.file.extension() != ".wav") {
            EXPECT_EQ(ffprobe_intra(source.file), source.intra) << source.file;
        }
    }
    EXPECT_FALSE(all_intra_video(mlt::test::media_dir() / "missing.mp4"));
    EXPECT_FALSE(all_intra_video(mlt::test::media_dir()));
}

TEST(IntraDecode, AFileReplacedAtItsPathIsProbedAgain) {
    const auto path = mlt::test::media_dir() / "replaced.mp4";
    std::filesystem::copy_file(intra_h264(), path, std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(all_intra_video(path));
    std::filesystem::copy_file(long_gop_h264(), path, std::filesystem::copy_options::overwrite_existing);
    EXPECT_FALSE(all_intra_video(path));
}

// An intra clip then a long-GOP one on one track, at the clips' size.
tl::TimelineSpec two_clips() {
    tl::TimelineSpec spec;
    spec.profile = tl::testing::hd_profile();
    spec.profile.width = 320;
    spec.profile.height = 180;
    tl::TrackSpec track;
    track.kind = tl::TrackKind::VideoOnly;
    track.clips.push_back(tl::testing::media_clip(0, 50, intra_h264().string()));
    track.clips.push_back(tl::testing::media_clip(50, 50, long_gop_h264().string()));
    spec.tracks.push_back(std::move(track));
    return spec;
}

tl::CompiledTimeline compiled(const tl::TimelineSpec& spec) {
    auto graph = tl::CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    EXPECT_TRUE(graph) << graph.error().message();
    return std::move(*graph);
}

// The "threads" each avformat producer of the graph carries ("" when
// unset), by file.
std::vector<std::pair<std::string, std::string>> decoder_threads(tl::CompiledTimeline& graph) {
    std::vector<std::pair<std::string, std::string>> out;
    const mlt::MltApi& api = graph.graph().api();
    for (mlt::MltProducer producer : graph.graph().producers) {
        const mlt::MltProperties properties = api.mlt_producer_properties(producer);
        const char* service = api.mlt_properties_get(properties, "mlt_service");
        if (service == nullptr || std::strncmp(service, "avformat", 8) != 0) continue;
        const char* threads = api.mlt_properties_get(properties, "threads");
        out.emplace_back(std::filesystem::path(api.mlt_properties_get(properties, "resource")).filename().string(),
                         threads == nullptr ? "" : threads);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(IntraDecode, OneDecodingThreadDrawsTheFramesOfMltsOwnThreads) {
    const tl::TimelineSpec spec = two_clips();
    tl::CompiledTimeline plain = compiled(spec);
    tl::CompiledTimeline single = compiled(spec);
    decode_intra_on_one_thread(single);
    const std::vector<std::pair<std::string, std::string>> expected{{"intra.mp4", "1"}, {"long gop.mp4", ""}};
    EXPECT_EQ(decoder_threads(single), expected);

    // Out of order, across both clips and back, as a scrub asks.
    for (const std::uint32_t frame : {31U, 2U, 49U, 77U, 50U, 12U, 96U, 0U, 63U, 30U}) {
        const auto reference = plain.render_bgra_frame(frame);
        const auto drawn = single.render_bgra_frame(frame);
        ASSERT_TRUE(reference && drawn) << frame;
        EXPECT_TRUE(std::ranges::equal(drawn->bytes.bytes(), reference->bytes.bytes())) << "frame " << frame;
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::session::intra_decode
