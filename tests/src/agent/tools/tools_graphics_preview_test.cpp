// The graphic preview's pictures: moments, drawn regions, comparison sheets
// (checked with ImageMagick), JPEG for the model, the studied reference and
// the frame lists that keep their pictures.

#include "agent/tools/tools_graphics_preview.hpp"

#include <array>
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools::tools_graphics_preview {
namespace {

namespace fs = std::filesystem;

Picture flat(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    Picture p{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        p.pixels[i] = rgb[0];
        p.pixels[i + 1] = rgb[1];
        p.pixels[i + 2] = rgb[2];
        p.pixels[i + 3] = 255;
    }
    return p;
}

void paint(Picture& p, std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 3> rgb) {
    const std::size_t i = (std::size_t{y} * p.width + x) * 4;
    p.pixels[i] = rgb[0];
    p.pixels[i + 1] = rgb[1];
    p.pixels[i + 2] = rgb[2];
}

std::array<std::uint8_t, 4> pixel(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * p.width + x) * 4;
    return {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2], p.pixels[i + 3]};
}

constexpr std::array<std::uint8_t, 4> kBackground{20, 20, 22, 255};

TEST(GraphicPreviewArgs, TheMediaIdIsRequiredAndUnknownKeysAreIgnored) {
    const auto read = preview_graphic_args(R"({"media_id":"m","times":[1.5],"later":true,"reference_start_sec":2})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->times, (std::vector<double>{1.5}));
    EXPECT_EQ(read->reference_start_sec, 2);
    EXPECT_FALSE(read->reference);
    for (const char* text : {R"({"times":[]})", R"({"media_id":5})", "[]"}) {
        const auto refused = preview_graphic_args(text);
        ASSERT_FALSE(refused) << text;
        const auto* why = std::get_if<error_kind::AgentToolRejected>(&refused.error().kind());
        ASSERT_NE(why, nullptr);
        EXPECT_TRUE(why->reason.starts_with("invalid args for preview_graphic: ")) << why->reason;
    }
    EXPECT_NE(std::get<error_kind::AgentToolRejected>(preview_graphic_args("7").error().kind()).reason.find(
                  "struct PreviewGraphicArgs"),
              std::string::npos);
}

TEST(GraphicPreviewMoments, RequestedTimesAreClampedAndDefaultsSitAtTwelveFiftyAndEightyEight) {
    EXPECT_EQ(moments(std::nullopt, 10), (std::vector<double>{1.2, 5, 8.8}));
    EXPECT_EQ(moments(std::vector<double>{}, 10), (std::vector<double>{1.2, 5, 8.8}));
    EXPECT_EQ(moments(std::nullopt, 0), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(moments(std::vector<double>{-1, 4, 20, 3}, 10), (std::vector<double>{0, 4, 10 - 0.001}));
    EXPECT_EQ(moments(std::vector<double>{NAN}, 10), (std::vector<double>{0}));
}

TEST(GraphicPreviewRegion, TheDrawnRegionIsASquareAroundWhatDiffersFromTheCorner) {
    Picture one = flat(100, 100, {0, 0, 0});
    paint(one, 10, 10, {255, 255, 255});
    const auto region = drawn_region(one);
    ASSERT_TRUE(region);
    EXPECT_NEAR(region->x, 0.05, 1e-12);
    EXPECT_NEAR(region->y, 0.05, 1e-12);
    EXPECT_NEAR(region->width, 0.11, 1e-12);
    EXPECT_EQ(region->width, region->height);

    Picture faint = flat(100, 100, {100, 100, 100});
    paint(faint, 50, 50, {124, 76, 124});
    EXPECT_FALSE(drawn_region(faint)) << "a difference of exactly 24 is background";
    paint(faint, 50, 50, {125, 100, 100});
    EXPECT_TRUE(drawn_region(faint));

    Picture wide = flat(100, 100, {0, 0, 0});
    for (std::uint32_t x = 0; x < 60; ++x) paint(wide, 20 + x, 40, {0, 200, 0});
    EXPECT_FALSE(drawn_region(wide)) << "0.7 × 0.7 fills too much";

    // Near an edge the centre is pulled in so the region stays inside.
    Picture corner = flat(100, 50, {0, 0, 0});
    paint(corner, 99, 49, {255, 0, 0});
    const auto inside = drawn_region(corner);
    ASSERT_TRUE(inside);
    EXPECT_NEAR(inside->x + inside->width, 1.0, 1e-12);
    EXPECT_NEAR(inside->y + inside->height, 1.0, 1e-12);
    EXPECT_FALSE(drawn_region(flat(10, 10, {3, 3, 3})));
    EXPECT_FALSE(drawn_region(Picture{}));
}

class GraphicPreviewSheets : public ::testing::Test {
protected:
    fs::path write_png(const std::string& name, const Picture& p) {
        const auto png = html_composition_frames::encode_png(p);
        EXPECT_TRUE(png);
        const fs::path path = scratch_.path() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        return path;
    }
    std::string magick(const std::string& command) {
        // compare prints its metric on stderr and exits 1 when pictures differ.
        return test::shell_output(command + " 2>&1").value_or("(failed)");
    }
    test::ScratchDir scratch_{"graphic-preview"};
};

TEST_F(GraphicPreviewSheets, SideBySideFitsEachHalfAndTheJpegIsAtQualityNinety) {
    const Picture sheet = side_by_side(flat(640, 360, {255, 0, 0}), flat(100, 100, {0, 255, 0}));
    ASSERT_EQ(sheet.width, 2568u);
    ASSERT_EQ(sheet.height, 720u);
    const fs::path ours = write_png("ours.png", sheet);
    const fs::path expected = scratch_.path() / "expected.png";
    ASSERT_NE(magick("convert -size 2568x720 'xc:rgb(20,20,22)' -fill 'rgb(255,0,0)' -draw 'rectangle 0,0 1279,719' "
                     "-fill 'rgb(0,255,0)' -draw 'rectangle 1568,0 2287,719' " +
                     test::shell_quote(expected.string())),
              "(failed)");
    EXPECT_EQ(magick("compare -metric AE " + test::shell_quote(ours.string()) + " " +
                     test::shell_quote(expected.string()) + " null:"),
              "0");

    // A tall picture: centred across, rounded down.
    const Picture tall = side_by_side(flat(101, 720, {255, 255, 255}), Picture{});
    EXPECT_EQ(pixel(tall, 588, 0), kBackground);
    EXPECT_EQ(pixel(tall, 589, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(tall, 689, 719), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(tall, 690, 0), kBackground);
    EXPECT_EQ(pixel(tall, 2000, 300), kBackground) << "an empty picture leaves its half empty";

    const auto jpeg = encode_jpeg(sheet);
    ASSERT_TRUE(jpeg);
    const fs::path file = scratch_.path() / "sheet.jpg";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    EXPECT_EQ(magick("identify -format '%w %h %Q' " + test::shell_quote(file.string())), "2568 720 90");
    EXPECT_FALSE(encode_jpeg(Picture{}));
}

TEST_F(GraphicPreviewSheets, PairsGetCloseUpsWhenAnyOwnFrameHasADrawing) {
    const Picture reference = flat(192, 108, {0, 0, 255});
    Picture drawn = flat(192, 108, {0, 0, 0});
    for (std::uint32_t y = 50; y < 58; ++y) {
        for (std::uint32_t x = 90; x < 98; ++x) paint(drawn, x, y, {255, 255, 0});
    }
    const std::vector<std::pair<Picture, Picture>> both{{reference, flat(192, 108, {9, 9, 9})}, {reference, drawn}};
    const auto sheets = pairs(both);
    ASSERT_EQ(sheets.size(), 2u);
    for (const Picture& s : sheets) {
        EXPECT_EQ(s.width, 2568u);
        EXPECT_EQ(s.height, 1448u);
    }
    EXPECT_EQ(pixel(sheets[0], 640, 1100), kBackground) << "no region: the lower part stays background";
    EXPECT_EQ(pixel(sheets[0], 640, 360)[2], 255);
    // The close-up of the drawing: yellow in the middle of the lower right half.
    const auto middle = pixel(sheets[1], 1288 + 640, 728 + 360);
    EXPECT_GT(middle[0], 200);
    EXPECT_GT(middle[1], 200);
    EXPECT_LT(middle[2], 60);
    EXPECT_EQ(pixel(sheets[1], 640, 1088)[2], 255) << "the reference's crop on the left";
    EXPECT_EQ(pixel(sheets[1], 10, 724), kBackground) << "the gap under the sheet";

    const auto jpeg = encode_jpeg(sheets[1]);
    ASSERT_TRUE(jpeg);
    const fs::path file = scratch_.path() / "close.jpg";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    EXPECT_EQ(magick("identify -format '%w %h %Q' " + test::shell_quote(file.string())), "2568 1448 90");

    const std::vector<std::pair<Picture, Picture>> plain{{reference, flat(192, 108, {9, 9, 9})}};
    EXPECT_EQ(pairs(plain).at(0).height, 720u);

    // A region past the edge is cut there and never smaller than 1 × 1.
    const Picture edge = close_up(side_by_side(reference, reference), flat(4, 4, {1, 2, 3}), flat(4, 4, {1, 2, 3}),
                                  Region{0.99, 0.99, 0.5, 0.0});
    EXPECT_EQ(pixel(edge, 640, 728 + 360), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
}

TEST(GraphicPreviewFrames, EngineFramesBecomeOpaquePicturesOrSayWhyNot) {
    html_composition_frames::HtmlFrame frame{std::vector<std::uint8_t>{10, 20, 30, 255, 0, 0, 0, 0}, 2, 1};
    const auto picture = graphic_image(frame);
    ASSERT_TRUE(picture);
    EXPECT_EQ(pixel(*picture, 0, 0), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));
    EXPECT_EQ(pixel(*picture, 1, 0)[3], 255) << "transparent reads as the checkerboard";
    EXPECT_FALSE(graphic_image({std::vector<std::uint8_t>(4), 2, 1}));

    std::vector<double> asked;
    const RenderAt renders = [&](double t) -> html_composition_frames::FrameResult {
        asked.push_back(t);
        if (t > 1) return std::unexpected(html_composition_frames::FrameRenderError::failed("boom"));
        return html_composition_frames::HtmlFrame{std::vector<std::uint8_t>(16, 255), 2, 2};
    };
    const std::vector<double> fine{0.5, 1};
    const auto frames = preview_frames(fine, renders);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[1].first, 1);
    const std::vector<double> failing{0.5, 2, 0.7};
    const auto failed = preview_frames(failing, renders);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the HTML engine could not render a frame at composition time 2 s: boom");
    EXPECT_EQ(asked.back(), 2) << "the first failure ends the work";

    EXPECT_TRUE(opening_image(renders));
    const RenderAt short_frames = [](double) -> html_composition_frames::FrameResult {
        return html_composition_frames::HtmlFrame{std::vector<std::uint8_t>(4), 2, 2};
    };
    EXPECT_EQ(opening_image(short_frames).error(), "unreadable opening frame at composition time 0 s");
}

types::MediaItem media_at(std::string path, double duration) {
    types::MediaItem item;
    item.file_path = std::move(path);
    item.media_info.duration = duration;
    return item;
}

TEST(GraphicPreviewStudied, AStudyNeedsTwoTimesAndAForeignFileAndDecidesTheReference) {
    const std::vector<std::string> own{"/p/own.mov"};
    note_study("/ref/a.mov", std::vector<double>{3.5, 1.2}, own);
    EXPECT_EQ(studied(), (StudiedReference{"/ref/a.mov", 1.2}));
    note_study("/ref/b.mov", std::vector<double>{4}, own);
    note_study("/ref/b.mov", std::vector<double>{INFINITY, NAN}, own);
    note_study("/p//own.mov/", std::vector<double>{1, 2}, own);
    EXPECT_EQ(studied(), (StudiedReference{"/ref/a.mov", 1.2})) << "none of these is a study";
    note_study("/ref/c.mov", std::vector<double>{-2, NAN, 5}, own);
    EXPECT_EQ(studied(), (StudiedReference{"/ref/c.mov", 0}));

    const std::vector<types::MediaItem> fits{media_at("/x.mov", 3), media_at("/ref/c.mov", 11.5)};
    EXPECT_EQ(studied_reference(fits, 10), "/ref/c.mov");
    EXPECT_FALSE(studied_reference(fits, 0));
    EXPECT_FALSE(studied_reference(std::vector<types::MediaItem>{media_at("/ref/c.mov", 11.6)}, 10));

    EXPECT_EQ(chosen_reference("m1", std::nullopt, fits), (ReferenceChoice{ExplicitReference{"m1", 0}}));
    EXPECT_EQ(chosen_reference("m1", 2.5, fits), (ReferenceChoice{ExplicitReference{"m1", 2.5}}));
    EXPECT_EQ(chosen_reference(std::nullopt, std::nullopt, fits), (ReferenceChoice{StudiedReference{"/ref/c.mov", 0}}));
    EXPECT_EQ(chosen_reference(std::nullopt, std::nullopt, std::vector<types::MediaItem>{}), (ReferenceChoice{NoReference{}}));

    nlohmann::json placed{{"note", "old"}, {"ok", true}};
    note_placed_reference(placed, "/ref//c.mov");
    EXPECT_EQ(placed["note"], std::string(kPlacedReferenceNote));
    nlohmann::json other{{"ok", true}};
    note_placed_reference(other, "/ref/a.mov");
    EXPECT_FALSE(other.contains("note"));
}

TEST(GraphicPreviewFrameLists, LabelsCountFromOneAndEveryPictureIsKept) {
    const auto one = sequence_frame_list({{1, 2}}, "Sequence at 0:05", 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["label"], "Sequence at 0:05");
    EXPECT_EQ(take_preview_png(one[0]["local_image_id"].get<std::string>()), (std::vector<std::uint8_t>{1, 2}));
    const auto three = sequence_frame_list({{1}, {2}, {3}}, "Shot", 3);
    EXPECT_EQ(three[1]["label"], "Shot (2 of 3)");
    for (const auto& frame : three) EXPECT_TRUE(take_preview_png(frame["local_image_id"].get<std::string>()));

    std::vector<std::optional<std::vector<std::uint8_t>>> pictures{std::vector<std::uint8_t>{7}, std::nullopt};
    const auto media = media_frame_list("clip.mov", 2, 4, 5, "decoded", std::move(pictures));
    ASSERT_EQ(media.size(), 3u);
    EXPECT_EQ(media[0]["label"], "clip.mov (2 of 5)");
    EXPECT_EQ(take_preview_png(media[0]["local_image_id"].get<std::string>()), (std::vector<std::uint8_t>{7}));
    EXPECT_TRUE(media[1]["local_image_id"].is_null()) << "a missing picture";
    EXPECT_TRUE(media[2]["local_image_id"].is_null()) << "the pictures ran out";
    EXPECT_EQ(media[2]["provenance"], "decoded");
}

TEST(GraphicPreviewScan, AFailedChangeScanIsLoggedAndGivesNothing) {
    log::Capture logs;
    const RenderAt failing = [](double) -> html_composition_frames::FrameResult {
        return std::unexpected(html_composition_frames::FrameRenderError::not_running());
    };
    EXPECT_FALSE(picture_change_scan(failing, 1));
    ASSERT_EQ(logs.with_message("graphic change scan failed").size(), 1u);
    EXPECT_FALSE(runtime::block_on(picture_change_scan_task(failing, 1)));
    EXPECT_EQ(logs.with_message("graphic change scan failed").size(), 2u);

    const RenderAt still = [](double) -> html_composition_frames::FrameResult {
        return html_composition_frames::HtmlFrame{std::vector<std::uint8_t>(8 * 8 * 4, 255), 8, 8};
    };
    const auto samples = runtime::block_on(picture_change_scan_task(still, 1));
    ASSERT_TRUE(samples);
    EXPECT_GT(samples->fine_frames.maps.size(), samples->frames.maps.size()) << "oversampled";
}

TEST(GraphicPreviewVfx, AClipIsPresentOnlyOnThePreviewsOwnSequence) {
    types::ProjectState project;
    types::VfxPreview preview;
    preview.sequence_id = utils::Uuid::v4();
    preview.clip_id = utils::Uuid::v4();
    project.project_settings.vfx_previews.push_back(preview);
    const auto listed = [&] {
        return staged_vfx_listing(project, [](const types::VfxPreview&, bool present) {
            return nlohmann::json{{"clip_present", present}};
        });
    };
    EXPECT_EQ(listed(), nlohmann::json::parse(R"([{"clip_present":false}])"));
    types::Sequence sequence;
    sequence.id = preview.sequence_id;
    types::Track track;
    types::clip::Clip clip;
    clip.id = preview.clip_id;
    track.clips.emplace_back(clip);
    types::Sequence other = sequence;
    other.id = utils::Uuid::v4();
    project.sequences.push_back(other);
    EXPECT_FALSE(vfx_clip_present(project, preview)) << "the clip on another sequence";
    sequence.tracks.push_back(track);
    project.sequences.push_back(sequence);
    EXPECT_EQ(listed(), nlohmann::json::parse(R"([{"clip_present":true}])"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_preview
