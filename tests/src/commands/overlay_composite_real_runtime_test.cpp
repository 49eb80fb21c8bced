// Overlay composites over media on the real MLT runtime, with backgrounds
// made by ffmpeg, a stand-in HTML engine for the overlay, and ffprobe and
// pngcheck reading what was written: stills over a video frame (opaque, at
// the background's size), H.264 videos over a video and over a still image,
// batches over one graph, the fit notice of an HTML layer, and a background
// that changes while a batch renders.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "overlay/overlay_composite.hpp"
#include "overlay/overlay_composite_render.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/overlay/overlay_composite_engine.hpp"
#include "support/probed_media.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::overlay_composite {
namespace {

namespace fs = std::filesystem;
namespace render = overlay_composite_render;
using Json = nlohmann::json;
using commands::project::window_testing::read_file;
using commands::project::window_testing::write_file;

Json spec_json(std::size_t items) {
    overlay_layer::OverlayTextSpec spec;
    spec.fps = 30;
    for (std::size_t i = 0; i < items; ++i) {
        overlay_layer::OverlayItem item;
        item.id = "m" + std::to_string(i);
        item.text = "line " + std::to_string(i);
        if (i > 0) item.appear_tc = "00:00:00:" + std::to_string(10 * i);
        spec.items.push_back(item);
    }
    return Json::parse(*overlay_layer::write_spec(spec));
}

std::string composition(std::uint32_t w, std::uint32_t h) {
    return "<html><body><div data-composition-id=\"c\" data-width=\"" + std::to_string(w) + "\" data-height=\"" +
           std::to_string(h) + "\" data-duration=\"2\" data-fps=\"25\"><p>hi</p></div></body></html>";
}

Json tc(int frame) {
    char text[24];
    std::snprintf(text, sizeof text, "00:00:%02d:%02d", frame / 30, frame % 30);
    return Json{{"tc", text}, {"fps", 30}};
}

// ffprobe's counted view of the first video stream.
Json video_stream(const fs::path& movie) {
    const auto out = test::shell_output(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,nb_read_frames:format=duration -of json " +
        test::shell_quote(movie.string()));
    if (!out) return nullptr;
    Json probed = Json::parse(*out);
    Json stream = probed["streams"][0];
    stream["duration"] = std::stod(probed["format"]["duration"].get<std::string>());
    return stream;
}

// Every alpha byte of the PNG as ffmpeg decodes it.
std::set<int> alphas(const fs::path& png) {
    const auto raw = test::shell_output("ffmpeg -v error -i " + test::shell_quote(png.string()) +
                                        " -f rawvideo -pix_fmt rgba -");
    std::set<int> out;
    if (!raw) return out;
    for (std::size_t i = 3; i < raw->size(); i += 4) out.insert(static_cast<unsigned char>((*raw)[i]));
    return out;
}

class OverlayCompositeOverMedia : public commands::project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_overlay_composite_commands});
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        video_ = root_ / "media" / "clip.mp4";
        image_ = root_ / "media" / "card.png";
        fs::create_directories(video_.parent_path());
        // An odd size: the video of a composite is rounded up to even sides.
        // (testsrc2 and 4:2:0 chroma would both round it down to even.)
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            video_, "-f lavfi -i testsrc=size=65x37:rate=25:duration=2 -pix_fmt yuv444p -c:v libx264"));
        ASSERT_TRUE(test::make_media_with_ffmpeg(image_, "-f lavfi -i testsrc2=size=48x64 -frames:v 1"));
    }

    Json spec_over(const fs::path& background, std::size_t items = 2) {
        return Json{{"spec", spec_json(items)}, {"backgroundPath", background.string()}};
    }

    testing::CompositeEngine engine_;
    fs::path video_;
    fs::path image_;
};

TEST_F(OverlayCompositeOverMedia, AStillOverAVideoFrameIsOpaqueAtTheVideosSize) {
    Json request = spec_over(video_);
    request["still"] = tc(45);  // 1.5 s: frame 37 of 25, drawn at its start
    const Json result = ok("render_overlay_composite", {{"request", request}});
    const fs::path png = result["path"].get<std::string>();
    EXPECT_EQ(png.extension(), ".png");
    EXPECT_EQ(std::pair(result["width"].get<int>(), result["height"].get<int>()), std::pair(65, 37));
    EXPECT_EQ(result["durationSecs"], 0.0);
    EXPECT_TRUE(test::shell_output("pngcheck -q " + test::shell_quote(png.string())));
    EXPECT_EQ(alphas(png), std::set<int>{255});
    ASSERT_EQ(engine_.painted().size(), 1u);
    EXPECT_NEAR(engine_.painted()[0].seconds, 37.0 / 25.0, 1e-9);
    EXPECT_EQ(std::pair(engine_.painted()[0].width, engine_.painted()[0].height), std::pair(65u, 37u));

    // A still past the end uses the last frame.
    request["still"] = tc(300);
    ok("render_overlay_composite", {{"request", request}});
    EXPECT_NEAR(engine_.painted().back().seconds, 49.0 / 25.0, 1e-9);
}

TEST_F(OverlayCompositeOverMedia, AVideoBackgroundWithoutAStillGivesAnH264Video) {
    const Json result = ok("render_overlay_composite", {{"request", spec_over(video_)}});
    const fs::path movie = result["path"].get<std::string>();
    EXPECT_EQ(movie.extension(), ".mp4");
    EXPECT_EQ(std::pair(result["width"].get<int>(), result["height"].get<int>()), std::pair(66, 38));
    EXPECT_DOUBLE_EQ(result["durationSecs"].get<double>(), 2.0);
    const Json stream = video_stream(movie);
    ASSERT_FALSE(stream.is_null());
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(std::pair(stream["width"].get<int>(), stream["height"].get<int>()), std::pair(66, 38));
    EXPECT_EQ(stream["nb_read_frames"], "50");
    EXPECT_NEAR(stream["duration"].get<double>(), 2.0, 0.1);
    EXPECT_EQ(read_file(movie.string() + ".json"), R"({"width":66,"height":38,"duration_secs":2.0})");

    // Served from the cache the second time.
    const std::uint32_t paints = engine_.paints();
    EXPECT_EQ(ok("render_overlay_composite", {{"request", spec_over(video_)}}), result);
    EXPECT_EQ(engine_.paints(), paints);
}

TEST_F(OverlayCompositeOverMedia, AMovingSpecOverAStillImageBecomesAVideoOnlyWhenAsked) {
    const Json as_png = ok("render_overlay_composite", {{"request", spec_over(image_)}});
    EXPECT_TRUE(as_png["path"].get<std::string>().ends_with(".png"));
    EXPECT_EQ(std::pair(as_png["width"].get<int>(), as_png["height"].get<int>()), std::pair(48, 64));

    Json request = spec_over(image_);
    request["renderAsVideo"] = true;
    const Json result = ok("render_overlay_composite", {{"request", request}});
    const fs::path movie = result["path"].get<std::string>();
    ASSERT_EQ(movie.extension(), ".mp4");
    // 24 frames a second for as long as the description takes to settle, plus one
    // frame: the last item appears at frame 10 of 30, settled at 40/30 s.
    const double page = 1.0 / 30.0 + 40.0 / 30.0;
    const int frames = static_cast<int>(page * 24 + 0.000001);
    EXPECT_DOUBLE_EQ(result["durationSecs"].get<double>(), frames / 24.0);
    const Json stream = video_stream(movie);
    ASSERT_FALSE(stream.is_null());
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["nb_read_frames"], std::to_string(frames));
}

TEST_F(OverlayCompositeOverMedia, AnHtmlLayerOfAnotherAspectGetsAFitNotice) {
    write_file(root_ / "Graphics" / "tall.html", composition(36, 64));
    write_file(root_ / "Graphics" / "wide.html", composition(130, 74));
    Json tall{{"documentPath", "Graphics/tall.html"}, {"backgroundPath", video_.string()}, {"still", tc(3)}};
    const Json fitted = ok("render_overlay_composite", {{"request", tall}});
    EXPECT_EQ(fitted["fitNotice"],
              "HTML layer 36x64 was contained within the 65x37 background; aspect preserved with transparent margins");
    // The engine was asked for the background's size with the fit in its state.
    ASSERT_FALSE(engine_.painted().empty());
    EXPECT_NE(engine_.painted().back().state.value_or("").find("compositionFit"), std::string::npos);

    Json wide{{"documentPath", "Graphics/wide.html"}, {"backgroundPath", video_.string()}, {"still", tc(3)}};
    EXPECT_FALSE(ok("render_overlay_composite", {{"request", wide}}).contains("fitNotice"));
}

TEST_F(OverlayCompositeOverMedia, ABatchOverAVideoRendersEveryStillOverItsFrame) {
    const Json results = ok("render_overlay_composite_batch",
                            {{"request", spec_over(video_)}, {"stills", {tc(0), tc(30), tc(45)}}});
    ASSERT_EQ(results.size(), 3u);
    for (const Json& r : results) {
        const fs::path png = r["path"].get<std::string>();
        EXPECT_TRUE(png.filename().string().starts_with("batch-"));
        EXPECT_TRUE(test::shell_output("pngcheck -q " + test::shell_quote(png.string())));
        EXPECT_EQ(alphas(png), std::set<int>{255});
        EXPECT_EQ(std::pair(r["width"].get<int>(), r["height"].get<int>()), std::pair(65, 37));
    }
    const auto paints = engine_.painted();
    ASSERT_EQ(paints.size(), 3u);
    EXPECT_NEAR(paints[1].seconds, 1.0, 1e-9);
    EXPECT_NEAR(paints[2].seconds, 37.0 / 25.0, 1e-9);
    EXPECT_EQ(paints[0].page, paints[2].page) << "one page for the whole batch";
}

TEST_F(OverlayCompositeOverMedia, ABackgroundThatChangesWhileABatchRendersIsNotFiled) {
    engine_.on_paint([&](std::uint32_t n, const testing::CompositeEngine::Paint&) {
        if (n == 1) fs::last_write_time(video_, fs::last_write_time(video_) + std::chrono::seconds(5));
    });
    EXPECT_EQ(refused("render_overlay_composite_batch", {{"request", spec_over(video_)}, {"stills", {tc(1), tc(2)}}}),
              "EditRejected: \"playback source changed while rendering\"");
    const fs::path composites = root_ / ".tavik" / "ai-studio" / "media" / "composites";
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::directory_iterator(composites, ec), fs::directory_iterator()), 0);
}

TEST_F(OverlayCompositeOverMedia, BackgroundsWithoutAPictureAreRefused) {
    const fs::path sound = root_ / "media" / "tone.wav";
    ASSERT_TRUE(test::make_media_with_ffmpeg(sound, "-f lavfi -i sine=frequency=440:duration=1"));
    EXPECT_EQ(refused("render_overlay_composite", {{"request", spec_over(sound)}}),
              "EditRejected: \"the background " + sound.string() + " has no picture\"");
}

// A batch over a video keeps the stills written before one that fails.
TEST_F(OverlayCompositeOverMedia, ABatchThatFailsKeepsTheStillsBefore) {
    auto background = render::probe(mlt::test::real_runtime(), video_);
    ASSERT_TRUE(background) << background.error().to_string();
    EXPECT_FALSE(background->still_image);
    std::uint32_t calls = 0;
    const HtmlRenderer painter = [&](const fs::path&, double, std::uint32_t w,
                                     std::uint32_t h) -> html_composition_frames::FrameResult {
        if (++calls == 3) return std::unexpected(html_composition_frames::FrameRenderError::failed("third"));
        return html_composition_frames::HtmlFrame{testing::pattern(w, h), w, h};
    };
    const fs::path out = root_ / "out";
    fs::create_directories(out);
    std::vector<render::StillOutput> stills;
    for (int i = 0; i < 4; ++i) stills.push_back({0.4 * i, out / ("s" + std::to_string(i) + ".png")});
    const render::CompositeBackground media =
        render::MediaBackground{background->media, background->still_image, &mlt::test::real_runtime()};
    overlay_layer::OverlayTextSpec spec;
    spec.fps = 30;
    spec.items.push_back({"m", overlay_layer::OverlayRole::Sent, std::nullopt, "hi", std::nullopt, false});
    auto rendered = render::render_stills_batch(painter, media, render::Source::spec(spec), stills, out / ".p.html");
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().to_string(), "Edit rejected: the overlay could not be drawn: third");
    EXPECT_TRUE(fs::exists(stills[0].output));
    EXPECT_TRUE(fs::exists(stills[1].output));
    EXPECT_FALSE(fs::exists(stills[2].output));
    EXPECT_FALSE(fs::exists(out / ".p.html"));
}

}  // namespace
}  // namespace tavik::overlay_composite
