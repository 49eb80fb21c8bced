// The crop sketch: its checks in the page's order, its exact integer
// blending (a small golden picture), text tiles at the scaled raster's
// edges, EXIF-upright sources and the atomic write.

#include "ai_studio/ai_studio_crop.hpp"

#include "ai_studio/image_inpainting_mask.hpp"

#include <gtest/gtest.h>

#include "src/ai_studio/studio_image_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::ai_studio_crop {
namespace {

namespace fs = std::filesystem;
using namespace ai_studio::testing;

std::string details(const TavikError& error) { return error.to_string(); }

std::string rejected(const std::string& reason) { return TavikError::edit_rejected(reason).to_string(); }

CropSketchStroke stroke(CropSketchTool tool, std::string color, double size, std::vector<NormalizedPoint> points) {
    return CropSketchStroke{tool, std::move(color), size, std::move(points)};
}

CropSketchDocument whole(std::vector<CropSketchStroke> strokes = {}, double scale = 1.0) {
    return CropSketchDocument{{0, 0, 1, 1}, std::move(strokes), scale};
}

std::string tile_text(const RgbaImage& tile) {
    return image_inpainting_mask::base64_text(*utils::png::encode_rgba(tile.rgba, tile.width, tile.height));
}

class CropSketch : public ::testing::Test {
protected:
    fs::path source(const RgbaImage& image, const std::string& name = "source.png") {
        const fs::path path = dir_.path() / name;
        write_png(path, image);
        return path;
    }
    fs::path output() const { return dir_.path() / "out.png"; }

    test::ScratchDir dir_{"crop-sketch"};
};

TEST(CropSketchChecks, DocumentRulesInOrder) {
    const NormalizedPoint mid{0.5, 0.5};
    auto with = [](auto change) {
        CropSketchDocument d = whole({stroke(CropSketchTool::Draw, "#ff8800", 0.1, {{0.5, 0.5}})});
        change(d);
        return d;
    };
    const std::string crop = rejected("invalid normalized crop rectangle");
    auto doc = [](std::string r) { return rejected("Invalid Crop & Sketch document: " + r); };
    struct Case {
        const char* what;
        CropSketchDocument document;
        std::string error;  // empty: accepted
    };
    std::vector<CropSketchStroke> many(1024, stroke(CropSketchTool::Draw, "#000000", 0.5, {}));
    std::vector<CropSketchStroke> points{stroke(CropSketchTool::Draw, "#000000", 0.5, std::vector(60000, mid)),
                                         stroke(CropSketchTool::Erase, "#000000", 0.5, std::vector(40000, mid))};
    const Case cases[] = {
        {"scale 16", with([](auto& d) { d.render_scale = 16; }), ""},
        {"scale 16.0001", with([](auto& d) { d.render_scale = 16.0001; }), doc("render scale must be between 1 and 16")},
        {"scale 0.9999", with([](auto& d) { d.render_scale = 0.9999; }), doc("render scale must be between 1 and 16")},
        {"crop past the right edge", with([](auto& d) { d.crop_rect = {0.5, 0, 0.5000001, 1}; }), crop},
        {"crop of zero width", with([](auto& d) { d.crop_rect = {0, 0, 0, 1}; }), crop},
        {"crop of negative height", with([](auto& d) { d.crop_rect = {0, 0, 1, -0.5}; }), crop},
        {"crop checked before the scale's neighbour rules",
         with([](auto& d) { d.crop_rect.x = -0.1; d.strokes = std::vector(1025, d.strokes[0]); }), crop},
        {"1024 strokes", with([&](auto& d) { d.strokes = many; }), ""},
        {"1025 strokes", with([&](auto& d) { d.strokes = many; d.strokes.push_back(many[0]); }),
         doc("stroke count exceeds 1024")},
        {"size 0", with([](auto& d) { d.strokes[0].size = 0; }), doc("stroke size must be between 0 and 1")},
        {"negative size", with([](auto& d) { d.strokes[0].size = -0.1; }), doc("stroke size must be between 0 and 1")},
        {"size 1", with([](auto& d) { d.strokes[0].size = 1; }), ""},
        {"upper-case colour", with([](auto& d) { d.strokes[0].color = "#FF8800"; }), ""},
        {"colour without #", with([](auto& d) { d.strokes[0].color = "ff8800"; }), doc("stroke color must be #RRGGBB")},
        {"five digits", with([](auto& d) { d.strokes[0].color = "#ff880"; }), doc("stroke color must be #RRGGBB")},
        {"seven digits", with([](auto& d) { d.strokes[0].color = "#ff88001"; }), doc("stroke color must be #RRGGBB")},
        {"not hexadecimal", with([](auto& d) { d.strokes[0].color = "#gg0000"; }), doc("stroke color must be #RRGGBB")},
        {"an erase stroke's colour is checked too",
         with([](auto& d) { d.strokes[0].tool = CropSketchTool::Erase; d.strokes[0].color = "red"; }),
         doc("stroke color must be #RRGGBB")},
        {"100000 points", with([&](auto& d) { d.strokes = points; }), ""},
        {"100001 points", with([&](auto& d) { d.strokes = points; d.strokes[1].points.push_back(mid); }),
         doc("point count exceeds 100000")},
        {"a point past the edge", with([](auto& d) { d.strokes[0].points[0].x = 1.0001; }),
         doc("stroke points must be normalized")},
    };
    for (const Case& c : cases) {
        auto valid = validate_document(c.document);
        EXPECT_EQ(valid ? std::string() : details(valid.error()), c.error) << c.what;
    }
}

TEST(CropSketchChecks, CropPixelsRoundOutwards) {
    EXPECT_EQ(*normalized_crop_pixels({0.1004, 0, 0.2, 1}, 1000, 500), (PixelCrop{100, 0, 201, 500}));
    EXPECT_EQ(*normalized_crop_pixels({0, 0, 1, 1}, 7, 3), (PixelCrop{0, 0, 7, 3}));
}

TEST(CropSketchChecks, OutputIdsKeepOnlyLettersDigitsAndHyphens) {
    EXPECT_EQ(sanitize_output_id("Shot-12_b"), "Shot-12_b");
    EXPECT_EQ(sanitize_output_id("../a b"), "___a_b");
    EXPECT_EQ(sanitize_output_id("caf\xC3\xA9\xF0\x9F\x8E\xAC"), "caf__");  // one "_" per character
    EXPECT_EQ(sanitize_output_id(""), "");
}

TEST(CropSketchChecks, DocumentsReadAsObjectsOrArrays) {
    auto object = json::from_text<CropSketchDocument>(
        R"({"cropRect":{"x":0,"y":0,"width":1,"height":1},"strokes":[{"tool":"erase","color":"#000000","size":1,"points":[[0,1]]}]})");
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_EQ(object->render_scale, 1.0);
    EXPECT_EQ(object->strokes[0].tool, CropSketchTool::Erase);
    auto array = json::from_text<CropSketchDocument>(R"([[0,0,1,1],[],2])");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(array->render_scale, 2.0);
    auto tool = json::from_text<CropSketchDocument>(
        R"({"cropRect":[0,0,1,1],"strokes":[{"tool":"paint","color":"#000000","size":1,"points":[]}]})");
    ASSERT_FALSE(tool);
    EXPECT_NE(tool.error().to_string().find("unknown variant `paint`"), std::string::npos) << tool.error().to_string();
    EXPECT_FALSE(json::from_text<CropSketchDocument>(R"({"cropRect":[0,0,1,1],"strokes":[],"strokes":[]})"));
}

TEST(CropSketchBlend, IntegerOverFormula) {
    std::uint8_t bottom[4] = {200, 100, 0, 255};
    const std::uint8_t top[3] = {10, 20, 30};
    blend_over(bottom, top, 255);
    EXPECT_EQ((Pixel{bottom[0], bottom[1], bottom[2], bottom[3]}), (Pixel{10, 20, 30, 255}));
    std::uint8_t half[4] = {200, 100, 0, 255};
    blend_over(half, top, 128);
    auto expect = [](int ct, int cb) { return (ct * 128 + (127 * 255 * cb) / 255) / 255; };
    EXPECT_EQ((Pixel{half[0], half[1], half[2], half[3]}),
              (Pixel{std::uint8_t(expect(10, 200)), std::uint8_t(expect(20, 100)), std::uint8_t(expect(30, 0)), 255}));
}

// A 4 × 4 blue picture with a dot of radius 1 at its centre and a line
// along the top that an erase stroke takes away again. Worked by hand from
// the coverage and blending rules: the dot's four pixels lie 0.707 from
// its centre (coverage byte 202) and the top row is fully drawn, then
// fully erased.
TEST_F(CropSketch, GoldenPicture) {
    const fs::path in = source(solid(4, 4, {0, 0, 255, 255}));
    const CropSketchDocument document = whole({
        stroke(CropSketchTool::Draw, "#ff8000", 0.5, {{0.5, 0.5}}),
        stroke(CropSketchTool::Draw, "#ff8000", 0.5, {{0, 0}, {1, 0}}),
        stroke(CropSketchTool::Erase, "#000000", 0.5, {{0, 0}, {1, 0}}),
    });
    ASSERT_TRUE(render_crop_sketch_file(in, output(), document, {}));
    const Pixel b{0, 0, 255, 255};
    const Pixel d{202, 101, 53, 255};
    const RgbaImage expected = image_of(4, 4, [&](std::uint32_t x, std::uint32_t y) {
        return (x == 1 || x == 2) && (y == 1 || y == 2) ? d : b;
    });
    EXPECT_EQ(read_png(output()), expected);
    EXPECT_TRUE(test::shell_output("pngcheck -q " + test::shell_quote(output().string())));
}

TEST_F(CropSketch, EraseAloneChangesNothingAndCropCutsTheRaster) {
    const RgbaImage picture = noise(10, 8);
    const fs::path in = source(picture);
    CropSketchDocument document = whole({stroke(CropSketchTool::Erase, "#ffffff", 1, {{0.5, 0.5}})});
    document.crop_rect = {0.2, 0.25, 0.5, 0.5};
    ASSERT_TRUE(render_crop_sketch_file(in, output(), document, {}));
    const RgbaImage got = read_png(output());
    ASSERT_EQ(got.width, 5u);
    ASSERT_EQ(got.height, 4u);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(pixel_at(got, x, y), pixel_at(picture, x + 2, y + 2));
    }
}

TEST_F(CropSketch, TextTilesOnTheScaledRaster) {
    // A 3 × 2 source at scale 2 is a 6 × 4 raster: a tile may end exactly
    // at its edge, positions count in raster pixels, not source pixels.
    const fs::path in = source(solid(3, 2, {0, 0, 0, 255}));
    const std::string red = tile_text(solid(2, 1, {255, 0, 0, 255}));
    auto render = [&](std::vector<CropSketchTextOverlay> tiles) {
        return render_crop_sketch_file(in, output(), whole({}, 2), tiles);
    };
    ASSERT_TRUE(render({{4, 3, red}}));
    const RgbaImage got = read_png(output());
    ASSERT_EQ(got.width, 6u);
    EXPECT_EQ(pixel_at(got, 4, 3), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel_at(got, 5, 3), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel_at(got, 3, 3), (Pixel{0, 0, 0, 255}));

    auto doc = [](std::string r) { return rejected("Invalid Crop & Sketch document: " + r); };
    std::string unpadded = red;
    while (unpadded.back() == '=') unpadded.pop_back();
    const std::string jpeg = image_inpainting_mask::base64_text(jpeg_bytes(solid(8, 8, {1, 2, 3, 255})));
    struct Case {
        const char* what;
        std::vector<CropSketchTextOverlay> tiles;
        std::string error;
    };
    const Case cases[] = {
        {"one pixel past the right edge", {{5, 0, red}}, doc("text tile dimensions exceed source bounds or decode limits")},
        {"below the bottom", {{0, 4, red}}, doc("text tile dimensions exceed source bounds or decode limits")},
        {"129 tiles, checked before any decoding", std::vector<CropSketchTextOverlay>(129, {0, 0, "!"}),
         doc("text tile count exceeds 128")},
        {"Base64 without its padding", {{0, 0, unpadded}}, doc("text tile must contain valid base64")},
        {"a JPEG", {{0, 0, red}, {0, 0, jpeg}}, doc("text tile must be PNG")},
        {"a PNG signature alone", {{0, 0, "iVBORw0KGgo="}}, doc("text tile PNG dimensions are invalid")},
    };
    for (const Case& c : cases) {
        write_bytes(output(), {'o', 'l', 'd'});
        auto rendered = render(c.tiles);
        ASSERT_FALSE(rendered) << c.what;
        EXPECT_EQ(details(rendered.error()), c.error) << c.what;
        EXPECT_EQ(file_bytes(output()), (std::vector<std::uint8_t>{'o', 'l', 'd'})) << c.what;  // untouched
    }
    EXPECT_TRUE(render(std::vector<CropSketchTextOverlay>(128, {0, 0, red})));
}

TEST_F(CropSketch, RasterLimitAppliesOnlyWhenScaling) {
    const fs::path in = source(solid(4097, 1, {9, 9, 9, 255}));
    auto scaled = render_crop_sketch_file(in, output(), whole({}, 2), {});
    ASSERT_FALSE(scaled);
    EXPECT_EQ(details(scaled.error()),
              rejected("Invalid Crop & Sketch document: feedback raster exceeds 16 megapixels or 8192 pixels per side"));
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_TRUE(render_crop_sketch_file(in, output(), whole({}, 1), {}));
}

TEST_F(CropSketch, RotatedJpegIsDrawnUpright) {
    // Stored 64 × 32, left half red; orientation 6 turns it a quarter
    // clockwise, so the red half comes out on top of a 32 × 64 picture.
    const fs::path in = dir_.path() / "turned.jpg";
    write_bytes(in, jpeg_bytes(image_of(64, 32, [](std::uint32_t x, std::uint32_t) {
                    return x < 32 ? Pixel{230, 20, 20, 255} : Pixel{20, 20, 230, 255};
                })));
    ASSERT_TRUE(test::shell_output("exiftool -q -n -overwrite_original -Orientation=6 " +
                                   test::shell_quote(in.string())));
    CropSketchDocument document = whole({stroke(CropSketchTool::Draw, "#00ff00", 0.25, {{0.5, 0.0}})});
    document.crop_rect = {0, 0, 1, 0.5};
    ASSERT_TRUE(render_crop_sketch_file(in, output(), document, {}));
    const RgbaImage got = read_png(output());
    ASSERT_EQ(got.width, 32u);
    ASSERT_EQ(got.height, 32u);
    EXPECT_GT(pixel_at(got, 4, 28)[0], 200);  // red: the upper half of the upright picture
    EXPECT_EQ(pixel_at(got, 16, 0), (Pixel{0, 255, 0, 255}));  // the dot at the top edge's middle
}

TEST_F(CropSketch, UnreadableSourcesAreIoErrors) {
    write_bytes(dir_.path() / "text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    auto unknown = render_crop_sketch_file(dir_.path() / "text.png", output(), whole(), {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(details(unknown.error()), TavikError::io("image format is not recognised").to_string());
    EXPECT_FALSE(render_crop_sketch_file(dir_.path() / "missing.png", output(), whole(), {}));
    EXPECT_FALSE(fs::exists(output()));
}

}  // namespace
}  // namespace tavik::commands::ai_studio_crop
