// Fitting reference pictures: the JPEG search (qualities, then 0.8 steps
// down to 300 pixels), the minimum-edge PNG, the 80,000,000-pixel cap read
// from headers alone, and the orientation each path keeps.

#include "ai_studio/reference_fit.hpp"

#include <gtest/gtest.h>

#include "ai_studio/lanczos_resample.hpp"
#include "src/ai_studio/studio_image_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/jpeg_decode.hpp"

namespace tavik::commands::reference_fit {
namespace {

namespace fs = std::filesystem;
using namespace ai_studio::testing;

std::string io(const std::string& text) { return TavikError::io(text).to_string(); }

// A PNG that is only a signature and a header claiming width × height:
// enough for the header reader, nothing to decode.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return b;
}

ai_studio::ImageSize jpeg_size(const fs::path& path) {
    auto jpeg = utils::decode_jpeg_rgba(file_bytes(path), {32768, std::uint64_t{1} << 30});
    if (!jpeg) return {};
    return {jpeg->width, jpeg->height};
}

class ReferenceFit : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return dir_.path() / name; }
    fs::path png_source(const RgbaImage& image, const std::string& name = "source.png") {
        write_png(file(name), image);
        return file(name);
    }
    test::ScratchDir dir_{"reference-fit"};
};

TEST_F(ReferenceFit, FirstQualityStrictlyUnderTheLimitWins) {
    const RgbaImage picture = noise(320, 320);
    const auto q95 = jpeg_bytes(picture, 95).size();
    const auto q85 = jpeg_bytes(picture, 85).size();
    const fs::path source = png_source(picture);
    // A limit of exactly the quality-95 size is not enough for it.
    ASSERT_TRUE(fit_image(source, file("at.jpg"), q95));
    EXPECT_EQ(fs::file_size(file("at.jpg")), q85);
    ASSERT_TRUE(fit_image(source, file("above.jpg"), q95 + 1));
    EXPECT_EQ(fs::file_size(file("above.jpg")), q95);
}

TEST_F(ReferenceFit, ShrinksByFourFifthsUntilItFits) {
    const RgbaImage picture = noise(500, 400);
    const RgbaImage smaller = ai_studio::resample_lanczos3(picture, 400, 320);
    const auto full_q65 = jpeg_bytes(picture, 65).size();
    const auto smaller_q65 = jpeg_bytes(smaller, 65).size();
    ASSERT_LT(smaller_q65 + 1, full_q65);
    const fs::path source = png_source(picture);
    ASSERT_TRUE(fit_image(source, file("fit.jpg"), smaller_q65 + 1));
    EXPECT_EQ(jpeg_size(file("fit.jpg")), (ai_studio::ImageSize{400, 320}));

    // 400 × 320 is the last round: the next would be 320 × 256.
    auto refused = fit_image(source, file("never.jpg"), 100);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), io("fit_reference_media: cannot fit image under 100 bytes above 300px"));
    EXPECT_FALSE(fs::exists(file("never.jpg")));
}

TEST_F(ReferenceFit, PixelCapIsReadFromTheHeader) {
    write_bytes(file("huge.png"), png_header_only(10000, 9000));
    auto jpeg = fit_image(file("huge.png"), file("out.jpg"), 1000);
    ASSERT_FALSE(jpeg);
    EXPECT_EQ(jpeg.error().to_string(), io("fit_reference_media: 10000x9000 exceeds the 80000000 pixel decode cap"));
    auto png = fit_image_min_edge(file("huge.png"), file("out.png"), std::nullopt, 512);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().to_string(), io("fit_reference_media: image exceeds pixel decode cap"));
    // 8000 × 10000 is at the cap: it passes the header check and fails only
    // where the missing pixels are decoded.
    write_bytes(file("at-cap.png"), png_header_only(8000, 10000));
    auto at_cap = fit_image(file("at-cap.png"), file("out.jpg"), 1000);
    ASSERT_FALSE(at_cap);
    EXPECT_EQ(at_cap.error().to_string().find("pixel decode cap"), std::string::npos);
}

TEST_F(ReferenceFit, EdgeFloorLimits) {
    const fs::path source = png_source(solid(10, 10, {1, 2, 3, 255}));
    for (const std::uint32_t edge : {0u, 32769u}) {
        auto refused = fit_image_min_edge(source, file("out.png"), std::nullopt, edge);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), io("fit_reference_media: invalid image edge floor"));
    }
    // 32768 passes the floor check and meets the pixel cap instead.
    auto capped = fit_image_min_edge(source, file("out.png"), std::nullopt, 32768);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().to_string(), io("fit_reference_media: fitted image exceeds pixel cap"));
}

TEST_F(ReferenceFit, MinimumEdgeEnlargesNeverShrinks) {
    const fs::path narrow = png_source(smooth(300, 600), "narrow.png");
    auto fitted = fit_image_min_edge(narrow, file("narrow-out.png"), std::nullopt, 512);
    ASSERT_TRUE(fitted) << fitted.error().to_string();
    EXPECT_EQ(*fitted, file("narrow-out.png"));
    const RgbaImage enlarged = read_png(*fitted);
    EXPECT_EQ(enlarged.width, 512u);
    EXPECT_EQ(enlarged.height, 1024u);

    const fs::path wide = png_source(noise(600, 800), "wide.png");
    const auto size = fs::file_size(wide);
    auto kept = fit_image_min_edge(wide, file("kept.png"), size, 512);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, wide);
    EXPECT_FALSE(fs::exists(file("kept.png")));

    // Too large in bytes only: re-encoded at its own size, which here is
    // still too large.
    auto over = fit_image_min_edge(wide, file("over.png"), size / 2, 512);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(), io("fit_reference_media: fitted PNG exceeds byte ceiling"));
    EXPECT_FALSE(fs::exists(file("over.png")));
    const fs::path flat = png_source(solid(600, 800, {5, 5, 5, 255}), "flat.png");
    write_bytes(file("padded.png"), file_bytes(flat));
    auto padded = file_bytes(flat);
    padded.resize(padded.size() + 5000, 0);  // trailing bytes after IEND make the file large
    write_bytes(file("padded.png"), padded);
    auto reencoded = fit_image_min_edge(file("padded.png"), file("re.png"), padded.size() - 1, 512);
    ASSERT_TRUE(reencoded) << reencoded.error().to_string();
    EXPECT_EQ(read_png(*reencoded).width, 600u);
}

TEST_F(ReferenceFit, OrientationOnlyOnTheMinimumEdgePath) {
    // A portrait photograph stored landscape (800 × 400) with orientation 6.
    const fs::path photo = file("portrait.jpg");
    write_bytes(photo, jpeg_bytes(smooth(800, 400)));
    ASSERT_TRUE(test::shell_output("exiftool -q -n -overwrite_original -Orientation=6 " +
                                   test::shell_quote(photo.string())));
    auto upright = fit_image_min_edge(photo, file("upright.png"), std::nullopt, 500);
    ASSERT_TRUE(upright) << upright.error().to_string();
    const RgbaImage png = read_png(*upright);
    EXPECT_EQ(png.width, 500u);
    EXPECT_EQ(png.height, 1000u);
    auto stored = fit_image(photo, file("stored.jpg"), fs::file_size(photo) - 1);
    ASSERT_TRUE(stored) << stored.error().to_string();
    EXPECT_EQ(jpeg_size(*stored), (ai_studio::ImageSize{800, 400}));
}

TEST_F(ReferenceFit, UnknownContentIsRefusedByTheReader) {
    write_bytes(file("fake.jpg"), {'G', 'I', 'F', '8', '9', 'a'});
    auto refused = fit_image(file("fake.jpg"), file("out.jpg"), 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), io("fit_reference_media: image format is not recognised"));
}

}  // namespace
}  // namespace tavik::commands::reference_fit
