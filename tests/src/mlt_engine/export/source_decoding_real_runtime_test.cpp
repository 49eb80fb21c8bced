// Which sources an export decodes without MLT's image cache, against
// ffprobe's field order; what the graph's producers are set to; and that an
// export so set writes the frames of one left on MLT's defaults.

#include "mlt_engine/export/source_decoding.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/render_item.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt_engine::export_ {
namespace {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;

constexpr const char* kPattern = "-f lavfi -i testsrc=size=320x180:rate=25:duration=2 ";

fs::path progressive_h264() {
    return mlt::test::make_media("progressive.mp4", std::string(kPattern) + "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p");
}
// Top field first, coded as fields: MLT deinterlaces it for a progressive
// output from the frames either side.
fs::path interlaced_h264() {
    return mlt::test::make_media("interlaced.mp4",
                                 std::string(kPattern) + "-vf tinterlace=interleave_top,fieldorder=tff "
                                                         "-c:v libx264 -flags +ilme+ildct -x264opts tff=1 -pix_fmt yuv420p");
}

TEST(ExportSourceDecoding, AFileIsProgressiveWhenItsVideoSaysSo) {
    struct Source {
        fs::path file;
        bool progressive;
    };
    const Source sources[] = {
        {progressive_h264(), true},
        {interlaced_h264(), false},
        {mlt::test::make_media("progressive prores.mov", std::string(kPattern) + "-c:v prores_ks"), true},
        // Audio beside the video: the video stream is the one asked.
        {mlt::test::make_media("progressive with tone.mov",
                               std::string(kPattern) + "-f lavfi -i sine=duration=2 -c:v mjpeg -c:a pcm_s16le"),
         true},
        {mlt::test::make_media("tone only.wav", "-f lavfi -i sine=duration=1"), false},
    };
    for (const Source& source : sources) {
        EXPECT_EQ(progressive_video(source.file), source.progressive) << source.file;
        if (source.file.extension() != ".wav") {
            EXPECT_EQ(mlt::test::ffprobe(source.file, "-select_streams v:0 -show_entries stream=field_order "
                                                      "-of csv=p=0") == "progressive",
                      source.progressive)
                << source.file;
        }
    }
    EXPECT_FALSE(progressive_video(mlt::test::media_dir() / "missing.mp4"));
    EXPECT_FALSE(progressive_video(mlt::test::media_dir()));
}

// A progressive clip dissolving into an interlaced one, at the clips' size.
tl::TimelineSpec dissolve() {
    tl::TimelineSpec spec;
    spec.profile = tl::testing::sized_profile(320, 180);
    spec.explicit_duration = 40;
    tl::TrackSpec track;
    track.clips.push_back(tl::testing::media_clip(0, 25, progressive_h264().string()));
    track.clips.push_back(tl::testing::media_clip(15, 25, interlaced_h264().string()));
    for (tl::ClipSpec& clip : track.clips) clip.transform = tl::testing::identity_transform(320, 180);
    track.transitions.push_back({0, 10, std::uint8_t{0}, tl::TransitionAudioMode::LinearMix});
    spec.tracks.push_back(std::move(track));
    return spec;
}

tl::CompiledTimeline compiled(const tl::TimelineSpec& spec) {
    auto graph = tl::CompiledTimeline::compile_for_export(mlt::test::real_runtime(), spec, std::nullopt);
    EXPECT_TRUE(graph) << graph.error().message();
    return std::move(*graph);
}

// Each avformat producer's file, "threads" and "noimagecache" ("" when
// unset).
std::vector<std::tuple<std::string, std::string, std::string>> decoding(tl::CompiledTimeline& graph) {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    const mlt::MltApi& api = graph.graph().api();
    const auto text = [&](mlt::MltProperties properties, const char* name) {
        const char* value = api.mlt_properties_get(properties, name);
        return std::string(value == nullptr ? "" : value);
    };
    for (mlt::MltProducer producer : graph.graph().producers) {
        const mlt::MltProperties properties = api.mlt_producer_properties(producer);
        if (text(properties, "mlt_service").rfind("avformat", 0) != 0) continue;
        out.emplace_back(fs::path(text(properties, "resource")).filename().string(), text(properties, "threads"),
                         text(properties, "noimagecache"));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

TEST(ExportSourceDecoding, ProgressiveSourcesDecodeUncachedAndEverySourceOnTheExportsThreads) {
    tl::CompiledTimeline graph = compiled(dissolve());
    // A count the graph chose stays.
    const mlt::MltApi& api = graph.graph().api();
    for (mlt::MltProducer producer : graph.graph().producers) {
        const mlt::MltProperties properties = api.mlt_producer_properties(producer);
        const char* resource = api.mlt_properties_get(properties, "resource");
        if (resource != nullptr && std::strstr(resource, "interlaced") != nullptr) {
            api.mlt_properties_set_int(properties, "threads", 2);
        }
    }
    decode_sources_for_export(graph);
    const std::string threads = std::to_string(kExportDecodeThreads);
    const std::vector<std::tuple<std::string, std::string, std::string>> expected{
        {"interlaced.mp4", "2", ""}, {"progressive.mp4", threads, "1"}};
    EXPECT_EQ(decoding(graph), expected);
}

// The video frames' checksums, one line each.
std::string frame_sums(const fs::path& file) {
    const auto listed = tavik::test::shell_output("ffmpeg -v error -i " + tavik::test::shell_quote(file.string()) +
                                           " -map 0:v -f framemd5 - 2>&1");
    EXPECT_TRUE(listed) << file;
    std::string sums;
    std::size_t at = 0;
    const std::string text = listed.value_or("");
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (text[at] != '#') sums += text.substr(at, end - at + 1);
        at = end + 1;
    }
    return sums;
}

TEST(ExportSourceDecoding, AnExportSoSetWritesTheFramesOfMltsDefaults) {
    types::export_::ExportSettings settings;
    settings.width = 320;
    settings.height = 180;
    settings.fps = 25;
    settings.video_codec = types::export_::VideoCodec::ProRes;
    const tl::TimelineSpec spec = dissolve();
    auto options = export_options(settings, spec);
    ASSERT_TRUE(options) << options.error().to_string();

    const fs::path plain = mlt::test::media_dir() / "defaults.mov";
    const fs::path decoded = mlt::test::media_dir() / "export decoding.mov";
    tl::CompiledTimeline reference = compiled(spec);
    ASSERT_TRUE(reference.export_to(plain, *options));
    MltExportPlan plan;
    plan.spec = spec;
    plan.options = *options;
    const auto rendered = render_clip_plan(mlt::test::real_runtime(), std::move(plan), decoded);
    ASSERT_TRUE(rendered) << rendered.error().message();

    const std::string expected = frame_sums(plain);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 40);
    EXPECT_EQ(frame_sums(decoded), expected);
}

}  // namespace
}  // namespace tavik::mlt_engine::export_
