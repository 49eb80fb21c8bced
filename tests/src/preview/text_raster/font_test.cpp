#include "preview/text_raster/font.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview::text_raster {
namespace {

class TextFontMatch : public ::testing::Test {
protected:
    void SetUp() override { testing::use_fixture_fonts(); }
};

TEST_F(TextFontMatch, TraitsOnlyFromFacesThatHaveThem) {
    struct Case {
        const char* family;
        bool bold, italic;
        const char* matched;
        const char* file;
        bool real_bold, real_italic;
    } cases[] = {
        {"Helvetica", false, false, "Liberation Sans", "LiberationSans-Regular.ttf", false, false},
        {"Helvetica", true, true, "Liberation Sans", "LiberationSans-BoldItalic.ttf", true, true},
        {"Helvetica", false, true, "Liberation Sans", "LiberationSans-Italic.ttf", false, true},
        {"DejaVu Sans", true, false, "DejaVu Sans", "DejaVuSans-Bold.ttf", true, false},
        // No oblique face in the fixture: the plain face, nothing slanted.
        {"DejaVu Sans", false, true, "DejaVu Sans", "DejaVuSans.ttf", false, false},
        // Both traits are one face; without it, neither is kept.
        {"DejaVu Sans", true, true, "DejaVu Sans", "DejaVuSans.ttf", false, false},
        {"No Such Family Anywhere", false, false, "DejaVu Sans", "DejaVuSans.ttf", false, false},
        {"No Such Family Anywhere", true, false, "DejaVu Sans", "DejaVuSans-Bold.ttf", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + (c.bold ? " bold" : "") + (c.italic ? " italic" : ""));
        const TextFont font = build_ct_font_with_scale(c.family, c.bold, c.italic, 24, 1, 1);
        EXPECT_EQ(font.family, c.matched);
        EXPECT_EQ(std::filesystem::path(font.file).filename().string(), c.file);
        EXPECT_EQ(font.bold, c.real_bold);
        EXPECT_EQ(font.italic, c.real_italic);
        EXPECT_EQ(font.size, 24);
        ASSERT_NE(font.description, nullptr);
    }
}

TEST_F(TextFontMatch, ScaleIsKeptAndSingularFactorsAreBounded) {
    const TextFont plain = build_ct_font_with_scale("DejaVu Sans", false, false, 20, 1, 1);
    EXPECT_EQ(plain.scale_x, 1);
    const TextFont wide = build_ct_font_with_scale("DejaVu Sans", false, false, 20, 2, 0.5);
    EXPECT_EQ(wide.scale_x, 2);
    EXPECT_EQ(wide.scale_y, 0.5);
    const TextFont flat = build_ct_font_with_scale("DejaVu Sans", false, false, 20, 0, 1);
    EXPECT_GT(flat.scale_x, 0);
    EXPECT_LT(flat.scale_x, 0.01);
}

}  // namespace
}  // namespace tavik::preview::text_raster
