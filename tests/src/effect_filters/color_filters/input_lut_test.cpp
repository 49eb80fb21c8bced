// The grade's input LUT: absolute paths, bundled presets, and the checks
// that keep an unreadable file out of the render.

#include "effect_filters/color_filters/input_lut.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine::compiler::color_filters {
namespace {

namespace fs = std::filesystem;
namespace vf = mlt::timeline::video_filter;

types::ColorOps lut(std::string text) {
    types::ColorOps grade;
    grade.input_lut = std::move(text);
    return grade;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(CompileInputLutFilter, NoTextNoFilter) {
    EXPECT_FALSE(*compile_input_lut_filter(types::ColorOps{}));
    EXPECT_FALSE(*compile_input_lut_filter(lut("   ")));
    EXPECT_FALSE(*compile_input_lut_filter(lut("\t\xe2\x80\x83")));  // tab and an em space
}

TEST(CompileInputLutFilter, AnUnlistedPresetIsSkippedWithAWarningEachTime) {
    log::Capture capture;
    EXPECT_FALSE(*compile_input_lut_filter(lut("not-a-preset")));
    EXPECT_FALSE(*compile_input_lut_filter(lut("not-a-preset")));
    EXPECT_EQ(capture.with_message("input LUT preset \"not-a-preset\" is not bundled; LUT skipped").size(), 2u);
}

TEST(CompileInputLutFilter, APresetResolvesToItsCanonicalFile) {
    auto out = compile_input_lut_filter(lut("linear-to-srgb"));
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(*out);
    const auto* one_d = (*out)->as<vf::InputLut1d>();
    ASSERT_TRUE(one_d) << "the bundled sRGB curve is one-dimensional";
    EXPECT_TRUE(one_d->path.is_absolute());
    EXPECT_EQ(one_d->path.filename(), "linear-to-srgb.cube");
}

TEST(CompileInputLutFilter, AbsolutePathsAreMadeCanonicalAndParsedInFull) {
    test::ScratchDir scratch("input-lut");
    const fs::path dir = scratch.path();
    write(dir / "grade.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    fs::create_symlink(dir / "grade.cube", dir / "link.cube");
    auto out = compile_input_lut_filter(lut((dir / "link.cube").string()));
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(*out);
    const auto* three_d = (*out)->as<vf::InputLut3d>();
    ASSERT_TRUE(three_d);
    EXPECT_EQ(three_d->path, fs::canonical(dir / "grade.cube"));
}

TEST(CompileInputLutFilter, UnreadableFilesAreInvalidInputLuts) {
    test::ScratchDir scratch("input-lut-bad");
    const fs::path dir = fs::canonical(scratch.path());
    const fs::path missing = dir / "missing.cube";
    auto gone = compile_input_lut_filter(lut(missing.string()));
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is<compile_error_kind::InvalidInputLut>());
    EXPECT_EQ(gone.error().message(),
              "input LUT " + missing.string() + " is invalid: No such file or directory (os error 2)");

    write(dir / "short.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    auto short_table = compile_input_lut_filter(lut((dir / "short.cube").string()));
    ASSERT_FALSE(short_table);
    const std::string text = short_table.error().message();
    EXPECT_TRUE(text.starts_with("input LUT " + (dir / "short.cube").string() + " is invalid: ")) << text;
    EXPECT_GT(text.size(), ("input LUT " + (dir / "short.cube").string() + " is invalid: ").size()) << text;
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::color_filters
