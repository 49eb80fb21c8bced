// Baking HTML graphics into PNG sequences through the in-process fake
// engine: frame counts, reuse, the `complete` file, cancels, failed frames
// and PNG writes, the fallback root, and the PNG bytes read back by ffmpeg.

#include "mlt_engine/compiler/html_graphics.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "mlt_engine/compiler/html_graphics_cache.hpp"
#include "mlt_engine/compiler/html_graphics_watch.hpp"
#include "support/fake_html_engine.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {
namespace {

namespace fs = std::filesystem;

using test::write_text;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Folders under `root` whose name marks a staging folder.
std::vector<fs::path> staging_folders(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory() && it->path().filename().string().find(".tmp-") != std::string::npos) {
            out.push_back(it->path());
        }
    }
    return out;
}

class GraphicBake : public ::testing::Test {
protected:
    test::ScratchDir scratch{"graphic-bake"};
    fs::path primary = scratch.path() / "cache";
    fs::path fallback = scratch.path() / "fallback";
    fs::path active = primary;
    std::vector<fs::path> failed_writes;
    test::FakeHtmlEngine engine{{.width = 32, .height = 16}};
    types::MediaItem graphic;

    void SetUp() override {
        const fs::path folder = scratch.path() / "graphic";
        write_text(folder / "index.html", "<div data-composition-id='x' data-width='32' data-height='16'></div>");
        write_text(folder / "style.css", "div{}");
        graphic.file_path = (folder / "index.html").string();
        graphic.file_name = "Lower third";
        graphic.media_info.duration = 0.5;
        graphic.media_info.codec_video = "html-composition";
        BakeCache cache;
        cache.refresh_location = [] {};
        cache.active_root = [this] { return active; };
        cache.write_failed = [this](const fs::path& path) {
            failed_writes.push_back(path);
            if (path.native().starts_with(active.native())) active = fallback;
        };
        cache.lease_run = [](const fs::path&) -> Result<std::shared_ptr<void>> { return std::make_shared<int>(0); };
        cache.discard_unfinished_run = bake_cache().discard_unfinished_run;
        cache.retain_for_build = [](const fs::path&) -> Result<void> { return {}; };
        cache.maintain = []() -> Result<void> { return {}; };
        set_bake_cache(cache);
    }
    void TearDown() override { set_bake_cache(std::nullopt); }

    fs::path entry_of(const types::MediaItem& baked) {
        return fs::path(baked.file_path.substr(0, baked.file_path.find("/f_%05d.png")));
    }
};

TEST(GraphicBakeNumbers, FrameCount) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(bake_frame_count(0, 30, 1), 1u);
    EXPECT_EQ(bake_frame_count(nan, 30, 1), 1u);
    EXPECT_EQ(bake_frame_count(-2, 30, 1), 1u);
    EXPECT_EQ(bake_frame_count(2.0, 30000, 1001), 60u);
    EXPECT_EQ(bake_frame_count(0.5, 25, 1), 13u);
    EXPECT_EQ(bake_frame_count(1e300, 30, 1), 4294967295u);
}

TEST(GraphicBakeNumbers, FrameNamesWidenWithoutAGap) {
    EXPECT_EQ(frame_file_name(0), "f_00000.png");
    EXPECT_EQ(frame_file_name(99999), "f_99999.png");
    EXPECT_EQ(frame_file_name(100000), "f_100000.png");
}

TEST(GraphicBakeNumbers, CompleteFileText) {
    EXPECT_EQ(parse_complete(" 1920x1080\n"), (BakedSize{1920, 1080}));
    EXPECT_EQ(parse_complete("+1920x+1080"), (BakedSize{1920, 1080}));
    for (const char* bad : {"1920X1080", "-1920x1080", "1920x", "0x1080", "1920x0", "", "x", "1920 x1080"}) {
        EXPECT_FALSE(parse_complete(bad)) << bad;
    }
}

TEST(GraphicBakeNumbers, StraightAlpha) {
    const std::vector<std::uint8_t> source = {10, 20, 30, 40, 9, 9, 9, 0, 1, 2, 3, 255, 200, 200, 200, 100};
    std::vector<std::uint8_t> out(source.size(), 7);
    write_straight_rgba(source, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{191, 127, 63, 40, 0, 0, 0, 0, 3, 2, 1, 255, 255, 255, 255, 100}));
    std::vector<std::uint8_t> shorter(4, 7);
    write_straight_rgba(source, shorter);  // only what fits
    EXPECT_EQ(shorter, (std::vector<std::uint8_t>{191, 127, 63, 40}));
}

TEST_F(GraphicBake, BakesOnceThenReuses) {
    auto baked = baked_media(graphic, std::nullopt, 30000, 1001);
    ASSERT_TRUE(baked) << baked.error().message();
    const fs::path entry = entry_of(*baked);
    EXPECT_EQ(entry.parent_path(), primary / "graphics");
    EXPECT_EQ(entry.filename().string().size(), 32u);
    EXPECT_EQ(baked->file_path, (entry / "f_%05d.png").string() + "\\?framerate=30000/1001&start_number=0");
    EXPECT_EQ(baked->media_info.codec_video, "png");
    EXPECT_EQ(baked->media_info.width, 32u);
    EXPECT_EQ(baked->media_info.height, 16u);
    EXPECT_DOUBLE_EQ(baked->media_info.fps, 30000.0 / 1001);
    EXPECT_DOUBLE_EQ(baked->media_info.duration, 15.0 * 1001 / 30000);  // ceil(0.5 × 29.97) = 15 frames
    EXPECT_FALSE(baked->media_info.has_audio);
    EXPECT_EQ(baked->id, graphic.id);
    EXPECT_EQ(read(entry / "complete"), "32x16");
    EXPECT_EQ(read(entry / ".tavik-bake-v1"), "Tavik graphics bake v1\n");
    EXPECT_TRUE(fs::exists(entry / "f_00014.png"));
    EXPECT_FALSE(fs::exists(entry / "f_00015.png"));
    EXPECT_TRUE(staging_folders(scratch.path()).empty());
    EXPECT_EQ(engine.renderer().renders(), 15u);
    EXPECT_EQ(engine.renderer().invalidations(), 1u);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    const BakeWatch watch{[&](std::string_view, std::uint32_t d, std::uint32_t t) { progress.emplace_back(d, t); },
                          [] { return false; }};
    auto again = watched(watch, [&] { return baked_media(graphic, std::nullopt, 30000, 1001); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->file_path, baked->file_path);
    EXPECT_EQ(engine.renderer().renders(), 15u) << "a finished entry is reused without rendering";
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{15, 15}}));
}

TEST_F(GraphicBake, PngsHoldTheStraightPixels) {
    graphic.media_info.duration = 0;
    auto baked = baked_media(graphic, std::nullopt, 30, 1);
    ASSERT_TRUE(baked);
    const fs::path png = entry_of(*baked) / "f_00000.png";
    EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,pix_fmt -of csv=p=0 '" +
                  png.string() + "'"),
              "32,16,rgba\n");
    const std::string decoded =
        run("ffmpeg -v error -i '" + png.string() + "' -f rawvideo -pix_fmt rgba -");
    const auto premultiplied = test::fake_frame_pixels(32, 16, 0.0);
    std::vector<std::uint8_t> expected(premultiplied.size());
    write_straight_rgba(premultiplied, expected);
    EXPECT_EQ(decoded, std::string(expected.begin(), expected.end()));
}

TEST_F(GraphicBake, StateAndResourcesChangeTheEntry) {
    const auto path = [&](const std::optional<std::string>& state) {
        auto baked = baked_media(graphic, state, 30, 1);
        return baked ? entry_of(*baked) : fs::path();
    };
    const fs::path plain = path(std::nullopt);
    const fs::path with_state = path("{\"beats\":{}}");
    EXPECT_NE(plain, with_state);
    EXPECT_EQ(engine.renderer().last_state(), "{\"beats\":{}}");
    write_text(fs::path(graphic.file_path).parent_path() / "style.css", "div{color:red}");
    EXPECT_NE(path(std::nullopt), plain);
    write_text(fs::path(graphic.file_path).parent_path() / "more.html", "<p>");
    const std::uint32_t renders = engine.renderer().renders();
    path(std::nullopt);
    EXPECT_EQ(engine.renderer().renders(), renders) << "a sibling page leaves the key alone";
}

TEST_F(GraphicBake, UnreadableCompleteIsBakedAgain) {
    auto baked = baked_media(graphic, std::nullopt, 30, 1);
    ASSERT_TRUE(baked);
    write_text(entry_of(*baked) / "complete", "0x16");
    ASSERT_TRUE(baked_media(graphic, std::nullopt, 30, 1));
    EXPECT_EQ(engine.renderer().renders(), 30u);
    EXPECT_EQ(read(entry_of(*baked) / "complete"), "32x16");
}

TEST_F(GraphicBake, CancelDuringFrameFiveLeavesNothing) {
    int frame = 0;
    const BakeWatch watch{nullptr, [&] { return frame >= 5; }};
    engine.renderer().on_render([&](double) { ++frame; });
    auto baked = watched(watch, [&] { return baked_media(graphic, std::nullopt, 30, 1); });
    ASSERT_FALSE(baked);
    EXPECT_EQ(baked.error().message(), "the export was cancelled while its graphics were prepared");
    EXPECT_TRUE(staging_folders(scratch.path()).empty());
    EXPECT_FALSE(fs::exists(primary / "graphics") && !fs::is_empty(primary / "graphics"));
}

TEST_F(GraphicBake, ChangedResourceDuringTheBakeCancels) {
    engine.renderer().on_render([&](double t) {
        if (t > 0.2 && t < 0.25) write_text(fs::path(graphic.file_path).parent_path() / "style.css", "changed!");
    });
    auto baked = baked_media(graphic, std::nullopt, 30, 1);
    ASSERT_FALSE(baked);
    EXPECT_TRUE(baked.error().is<compile_error_kind::GraphicsBakeCancelled>());
    EXPECT_TRUE(staging_folders(scratch.path()).empty());
}

TEST_F(GraphicBake, PngFailureIsReportedAfterAllFramesAndRetriedUnderTheFallback) {
    engine.renderer().short_at(3.0 / 30);
    auto baked = baked_media(graphic, std::nullopt, 30, 1);
    ASSERT_FALSE(baked);
    ASSERT_TRUE(baked.error().is<compile_error_kind::GraphicsBake>());
    EXPECT_NE(baked.error().message().find("could not render the graphic Lower third: could not write "),
              std::string::npos);
    EXPECT_NE(baked.error().message().find("f_00003.png"), std::string::npos);
    EXPECT_EQ(engine.renderer().renders(), 30u) << "all 15 frames, once per root";
    ASSERT_EQ(failed_writes.size(), 1u);
    EXPECT_EQ(failed_writes[0].parent_path(), primary / "graphics");
    EXPECT_EQ(active, fallback);
    EXPECT_TRUE(staging_folders(scratch.path()).empty());
}

TEST_F(GraphicBake, PaintTimeOutsAreRetriedThreeTimesAtMost) {
    engine.renderer().time_out_at(2.0 / 30, 2);
    ASSERT_TRUE(baked_media(graphic, std::nullopt, 30, 1));
    EXPECT_EQ(engine.renderer().renders(), 17u);

    graphic.media_info.duration = 0.4;  // a new key
    engine.renderer().time_out_at(3.0 / 30, 3);
    auto baked = baked_media(graphic, std::nullopt, 30, 1);
    ASSERT_FALSE(baked);
    EXPECT_EQ(baked.error().message(),
              "could not render the graphic Lower third at 0.100000 s after 3 attempt(s): "
              "HTML frame paint timed out after 5000 ms");
    EXPECT_TRUE(failed_writes.empty()) << "only GraphicsBake moves to the fallback";
}

TEST_F(GraphicBake, EngineFailuresBecomeCompileErrors) {
    engine.renderer().fail_at(0, "page crashed");
    auto failed = baked_media(graphic, std::nullopt, 30, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "could not render the graphic Lower third at 0.000000 s after 1 attempt(s): page crashed");

    html_composition_frames::install_renderer(nullptr);
    auto missing = baked_media(graphic, std::nullopt, 30, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "the graphic Lower third needs the HTML engine, which is not running");
}

TEST_F(GraphicBake, MissingDocumentIsABakeError) {
    graphic.file_path = (scratch.path() / "gone" / "index.html").string();
    auto baked = baked_media(graphic, std::nullopt, 30, 1);
    ASSERT_FALSE(baked);
    EXPECT_TRUE(baked.error().is<compile_error_kind::GraphicsBake>());
    EXPECT_EQ(engine.renderer().renders(), 0u);
}

TEST_F(GraphicBake, PublishOverUnfinishedAndFinishedEntries) {
    const fs::path graphics = scratch.path() / "publish";
    const auto staged = [&](const std::string& name) {
        const fs::path s = graphics / name;
        write_text(s / "f_00000.png", "new");
        write_text(s / "complete", "1x1");
        return s;
    };
    const fs::path entry = graphics / "key";
    write_text(entry / "f_00000.png", "crashed");  // left without `complete`
    ASSERT_TRUE(publish_run(staged("key.tmp-a"), entry, nullptr));
    EXPECT_EQ(read(entry / "f_00000.png"), "new");

    const fs::path loser = staged("key.tmp-b");
    write_text(entry / "f_00000.png", "winner");
    ASSERT_TRUE(publish_run(loser, entry, nullptr));
    EXPECT_EQ(read(entry / "f_00000.png"), "winner");
    EXPECT_FALSE(fs::exists(loser));

    // A `complete` that does not read back is no finished entry.
    write_text(entry / "complete", "1920X1080");
    ASSERT_TRUE(publish_run(staged("key.tmp-d"), entry, nullptr));
    EXPECT_EQ(read(entry / "complete"), "1x1");
    EXPECT_EQ(read(entry / "f_00000.png"), "new");

    const fs::path foreign = graphics / "foreign";
    write_text(foreign / "notes.txt", "mine");
    EXPECT_FALSE(publish_run(staged("foreign.tmp-c"), foreign, nullptr));
    EXPECT_EQ(read(foreign / "notes.txt"), "mine");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::html_graphics
