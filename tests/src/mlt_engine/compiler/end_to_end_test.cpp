// The compiler the whole way down: a sequence with a Center dissolve
// between two media clips, a half-opaque nested sequence holding a colour
// matte, a clip keyed by a hidden track's luma, a colour matte under an
// adjustment grade and an audio track is compiled, built into a live MLT
// graph on Debian's MLT with our module, and rendered; the graph's MLT XML
// dump, played by melt, gives as many frames and the same pictures. Media
// are made by ffmpeg at test time.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "mlt_engine/compiler/compile_sequence.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "support/golden_contract.hpp"
#include "support/probed_media.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/graph_harness.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace tl = mlt::timeline;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

// The pool of the project file: its ids, ffmpeg's media, ffprobe's facts.
std::vector<types::MediaItem> probed_pool() {
    const auto a = mlt::test::make_media(
        "e2e a.mp4",
        "-f lavfi -i testsrc=size=320x180:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 "
        "-c:v libx264 -g 1 -crf 12 -pix_fmt yuv420p -c:a aac -shortest");
    const auto b = mlt::test::make_media(
        "e2e b.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25:duration=5 -c:v libx264 -g 1 -crf 12 -pix_fmt yuv420p");
    std::vector<types::MediaItem> pool;
    for (const auto& [file, id] : {std::pair{a, "00000000-0000-4000-8000-00000000aa01"},
                                   std::pair{b, "00000000-0000-4000-8000-00000000aa02"}}) {
        auto item = test::probe_media_item(file);
        EXPECT_TRUE(item) << file;
        if (!item) return {};
        item->id = *utils::Uuid::parse(id);
        pool.push_back(std::move(*item));
    }
    return pool;
}

test::GoldenCase project() {
    auto read = test::read_golden_case(std::filesystem::path(TAVIK_TEST_DATA_DIR) /
                                       "mlt_compiler_end_to_end" / "project.json");
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error());
    if (!read) return {};
    read->media_items = probed_pool();
    return std::move(*read);
}

// Every frame melt renders from the dump, as RGBA bytes at the profile size.
std::vector<std::vector<std::uint8_t>> melt_all_frames(const std::filesystem::path& dump) {
    const auto out = tl::testing::dump_dir() / (dump.stem().string() + ".all.rgba");
    std::filesystem::remove(out);
    const std::string command =
        std::string(TAVIK_PEER_ENV) + "MLT_REPOSITORY=" + test::shell_quote(TAVIK_MLT_REPOSITORY) +
        " MLT_DATA=" + test::shell_quote(TAVIK_MLT_DATA) + " FREI0R_PATH=/nonexistent melt -quiet " +
        test::shell_quote(dump.string()) + " -consumer " + test::shell_quote("avformat:" + out.string()) +
        " f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 real_time=0 rescale=bilinear 2>&1";
    const auto ran = test::shell_output(command);
    EXPECT_TRUE(ran.has_value()) << command;
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.size() % kFrameBytes, 0u) << command << "\n" << ran.value_or("");
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t at = 0; at + kFrameBytes <= all.size(); at += kFrameBytes) {
        frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                            all.begin() + static_cast<std::ptrdiff_t>(at + kFrameBytes));
    }
    return frames;
}

// BGRA rows as RGBA bytes, for the harness's comparison of two renders.
std::vector<std::uint8_t> to_rgba(const tl::BgraFrame& frame) {
    const auto bytes = frame.bytes.bytes();
    std::vector<std::uint8_t> rgba(bytes.begin(), bytes.end());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    return rgba;
}

TEST(CompilerEndToEnd, SequenceCompilesBuildsRendersAndItsDumpPlaysInMelt) {
    const auto golden = project();
    ASSERT_EQ(golden.sequences.size(), 2u);
    ASSERT_EQ(golden.media_items.size(), 2u);
    const TimelineCompileInput input{golden.sequences.front(), golden.sequences, golden.media_items, nullptr,
                                     golden.options};
    const auto spec = build_timeline_spec_with_registry(input);
    ASSERT_TRUE(spec) << spec.error().message();
    EXPECT_EQ(spec->explicit_duration, std::optional<std::uint32_t>(100));  // 4 s at 25 fps
    const auto valid = spec->validate();
    ASSERT_TRUE(valid) << valid.error().message();
    // Five visible editor tracks; the hidden matte source feeds the key only.
    ASSERT_EQ(spec->tracks.size(), 5u);
    EXPECT_EQ(spec->tracks[0].transitions.size(), 1u) << "the Center dissolve";

    auto graph = tl::CompiledTimeline::compile(mlt::test::real_runtime(), *spec);
    ASSERT_TRUE(graph) << graph.error().message();
    ASSERT_EQ(graph->duration(), 100u);
    ASSERT_EQ(graph->width(), kWidth);
    ASSERT_EQ(graph->height(), kHeight);

    const auto dump = tl::testing::dump_dir() / "compiler end to end.mlt";
    ASSERT_TRUE(graph->write_mlt_xml(dump));
    const auto melted = melt_all_frames(dump);
    ASSERT_EQ(melted.size(), graph->duration());

    // Before the nested clip, inside the dissolve under the nested clip,
    // and the graded matte's last frame.
    for (const std::uint32_t frame : {10u, 50u, 99u}) {
        SCOPED_TRACE(frame);
        auto rendered = graph->render_bgra_frame(frame);
        ASSERT_TRUE(rendered) << rendered.error().message();
        ASSERT_EQ(rendered->width, kWidth);
        ASSERT_EQ(rendered->height, kHeight);
        const auto d = tl::testing::difference(*rendered, melted[frame]);
        EXPECT_LE(d.mean, 0.5);
        EXPECT_LE(d.max, 8);
    }
    auto first = graph->render_bgra_frame(10);
    auto last = graph->render_bgra_frame(99);
    ASSERT_TRUE(first && last);
    EXPECT_GT(tl::testing::difference(*first, melted[99]).mean, 10.0) << "the pictures change along the sequence";
    const auto last_means = tl::testing::channel_means(*last);
    EXPECT_GT(last_means[0], last_means[2]) << "the blue matte, graded, ends the sequence";

    // The keyed clip is not compared with melt: the key filter holds its
    // matte's graph as a pointer, which MLT XML cannot carry, so melt plays
    // that clip unkeyed. Instead the key must change the live picture.
    auto unkeyed_spec = *spec;
    ASSERT_EQ(unkeyed_spec.tracks[2].clips.size(), 1u);
    auto& filters = unkeyed_spec.tracks[2].clips[0].video_filters;
    const auto erased = std::erase_if(
        filters, [](const tl::VideoFilterSpec& f) { return f.as<tl::video_filter::TrackMatteKey>() != nullptr; });
    ASSERT_EQ(erased, 1u);
    auto unkeyed = tl::CompiledTimeline::compile(mlt::test::real_runtime(), unkeyed_spec);
    ASSERT_TRUE(unkeyed) << unkeyed.error().message();
    auto keyed_frame = graph->render_bgra_frame(70);
    auto unkeyed_frame = unkeyed->render_bgra_frame(70);
    ASSERT_TRUE(keyed_frame && unkeyed_frame);
    EXPECT_GT(tl::testing::difference(*keyed_frame, to_rgba(*unkeyed_frame)).mean, 5.0);
}

TEST(CompilerEndToEnd, CompileSequenceBuildsALiveGraph) {
    const auto golden = project();
    ASSERT_EQ(golden.sequences.size(), 2u);
    // The inner sequence needs no other sequence: 2 s at 25 fps.
    auto graph = compile_sequence(mlt::test::real_runtime(), golden.sequences[1], golden.media_items, {});
    ASSERT_TRUE(graph) << graph.error().message();
    EXPECT_EQ(graph->duration(), 50u);
    EXPECT_TRUE(graph->render_bgra_frame(30));
    // It compiles without the project's sequences: a nested clip finds none.
    const auto outer = compile_sequence(mlt::test::real_runtime(), golden.sequences[0], golden.media_items, {});
    ASSERT_FALSE(outer);
    EXPECT_TRUE(outer.error().is<compile_error_kind::MissingSequence>()) << outer.error().message();
}

// The box of pixels whose red channel stands far above green and blue.
struct RedBox {
    std::uint32_t x0 = kWidth, y0 = kHeight, x1 = 0, y1 = 0;
    double cx() const { return (x0 + x1) / 2.0; }
    double cy() const { return (y0 + y1) / 2.0; }
};
RedBox red_box(const tl::BgraFrame& frame) {
    const auto bytes = frame.bytes.bytes();
    RedBox box;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        for (std::uint32_t x = 0; x < frame.width; ++x) {
            const auto* p = bytes.data() + (std::size_t{y} * frame.width + x) * 4;  // B, G, R, A
            if (p[2] < 180 || p[1] > 60 || p[0] > 60) continue;
            box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1), std::max(box.y1, y + 1)};
        }
    }
    return box;
}

// A title's red plate moving from the left half to the right half, drawn by
// the compiler and placed by MLT: its pixels land where its overlay
// transform puts them, and the baked asset opens in the module's producer.
TEST(CompilerEndToEnd, TitlePlatesLandWhereTheirOverlaysPutThem) {
    types::Sequence s;
    s.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000e1");
    s.name = "Titles";
    s.width = kWidth;
    s.height = kHeight;
    s.fps = 25.0;
    s.sample_rate = 48000;
    types::Track background;
    background.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000e2");
    background.track_type = types::TrackType::Video;
    types::clip::ColorMatteClip black;
    black.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000e3");
    black.timeline_out = {2, 1};
    black.color = "#000000";
    black.opacity = types::Static<double>{1.0};
    background.clips.push_back(black);
    s.tracks.push_back(background);

    const auto percent = [](double x, double y) {
        return types::Position{types::DimensionValue::percent(x), types::DimensionValue::percent(y)};
    };
    types::clip::TextClip title;
    title.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000e4");
    title.timeline_out = {2, 1};
    title.content = " ";
    title.font_family = "DejaVu Sans";
    title.font_size = 10;
    title.font_color = "#00000000";
    title.position = types::Static<types::Position>{percent(50, 50)};
    title.opacity = types::Static<double>{1.0};
    title.scale = types::Static<types::Scale>{{types::DimensionValue::percent(100), types::DimensionValue::percent(100)}};
    title.rotation = types::Static<double>{0.0};
    types::clip::ShapeLayer plate;
    plate.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000e5");
    plate.width = 40;
    plate.height = 20;
    plate.fill_color = "#ff0000";
    plate.position = types::Animated<types::Position>{{{{0, 1}, percent(25, 30), {}}, {{2, 1}, percent(75, 30), {}}}};
    plate.opacity = types::Static<double>{1.0};
    plate.rotation = types::Static<double>{0.0};
    title.layers.push_back(plate);
    types::Track titles;
    titles.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000e6");
    titles.track_type = types::TrackType::Video;
    titles.clips.push_back(title);
    s.tracks.push_back(titles);

    const std::vector<types::Sequence> sequences{s};
    const TimelineCompileInput input{s, sequences, {}, nullptr, MltCompileOptions{}};
    const auto spec = build_timeline_spec_with_registry(input);
    ASSERT_TRUE(spec) << spec.error().message();
    ASSERT_TRUE(spec->validate());
    ASSERT_EQ(spec->tracks.size(), 3u);  // the matte, the plate, the title's own text
    const auto& overlay = spec->tracks[1].clips.at(0);
    ASSERT_TRUE(overlay.transform);
    auto graph = tl::CompiledTimeline::compile(mlt::test::real_runtime(), *spec);
    ASSERT_TRUE(graph) << graph.error().message();

    for (const std::uint32_t frame : {0u, 25u, 49u}) {
        SCOPED_TRACE(frame);
        auto rendered = graph->render_bgra_frame(frame);
        ASSERT_TRUE(rendered) << rendered.error().message();
        const RedBox box = red_box(*rendered);
        ASSERT_LT(box.x0, box.x1) << "no plate drawn";
        // Where the overlay puts the picture's centre at this frame.
        const double t = frame / 50.0;
        const double expected_x = (0.25 + 0.5 * t) * kWidth;
        EXPECT_NEAR(box.cx(), expected_x, 2.0);
        EXPECT_NEAR(box.cy(), 0.3 * kHeight, 2.0);
        EXPECT_NEAR(box.x1 - box.x0, 40.0, 3.0);
        EXPECT_NEAR(box.y1 - box.y0, 20.0, 3.0);
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
