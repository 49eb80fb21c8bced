#include "lut_pixels.hpp"

#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

std::string cube_file(const std::string& name, const std::string& text) {
    const auto path = scratch_dir() / (name + ".cube");
    std::ofstream(path) << text;
    return path.string();
}

// A 3D table of size n whose entries are their own lattice colours.
std::string identity_rows(int n) {
    std::string rows;
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                rows += std::to_string(r / double(n - 1)) + " " + std::to_string(g / double(n - 1)) + " " +
                        std::to_string(b / double(n - 1)) + "\n";
            }
        }
    }
    return rows;
}

struct Loaded {
    tavik_lut* lut;
    explicit Loaded(const std::string& path) : lut(tavik_lut_load(path.c_str())) {}
    ~Loaded() { tavik_lut_release(lut); }
};

TEST(CubeReader, AcceptsAndRefusesLinesAsTheFormatSays) {
    const std::string two = identity_rows(2);
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"plain", "TITLE \"x\"\n# comment\n\nLUT_3D_SIZE 2\n" + two, true},
        {"crlf_and_comment", "LUT_3D_SIZE 2 trailing\r\n" + two.substr(0, two.size() - 1) + " # last\r\n", true},
        {"domains_after_data", "LUT_3D_SIZE 2\n" + two + "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n", true},
        {"row_too_many", "LUT_3D_SIZE 2\n" + two + "0 0 0\n", false},
        {"row_too_few", "LUT_3D_SIZE 2\n" + two.substr(two.find('\n') + 1), false},
        {"row_before_size", "0 0 0\nLUT_3D_SIZE 2\n" + two, false},
        {"four_numbers", "LUT_3D_SIZE 2\n0 0 0 0\n" + two.substr(two.find('\n') + 1), false},
        {"unknown_keyword", "LUT_3D_INPUT_RANGE 0 1\nLUT_3D_SIZE 2\n" + two, false},
        {"empty_domain", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 0 1 1\nLUT_3D_SIZE 2\n" + two, false},
        {"size_one", "LUT_1D_SIZE 1\n0 0 0\n", false},
        {"size_3d_257", "LUT_3D_SIZE 257\n", false},
        {"second_size", "LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n" + two, false},
        {"not_finite", "LUT_1D_SIZE 2\n0 0 0\ninf 1 1\n", false},
        {"no_size", "", false},
    };
    for (const Case& c : cases) {
        Loaded loaded(cube_file(c.name, c.text));
        EXPECT_EQ(loaded.lut != nullptr, c.loads) << c.name;
    }
    EXPECT_EQ(tavik_lut_load((scratch_dir() / "missing.cube").c_str()), nullptr);
}

TEST(CubeReader, TheLargestSizesLoad) {
    std::string rows;
    rows.reserve(65536 * 8);
    for (int i = 0; i < 65536; ++i) {
        rows += "0 0.5 1\n";
    }
    Loaded one(cube_file("large_1d", "LUT_1D_SIZE 65536\n" + rows));
    ASSERT_NE(one.lut, nullptr);
    EXPECT_EQ(one.lut->atlas_width, 4096);
    EXPECT_EQ(one.lut->atlas_height, 16);
}

TEST(LutPixels, IdentityTableReturnsEveryCode) {
    Loaded identity(cube_file("identity2", "LUT_3D_SIZE 2\n" + identity_rows(2)));
    ASSERT_NE(identity.lut, nullptr);
    std::vector<uint16_t> deep;
    for (int v = 0; v < 65536; v += 97) {
        deep.insert(deep.end(), {uint16_t(v), uint16_t(65535 - v), uint16_t((v * 7) & 0xffff), uint16_t(v)});
    }
    const std::vector<uint16_t> before = deep;
    const int width = static_cast<int>(deep.size() / 4);
    ASSERT_EQ(tavik_lut_rgba64(deep.data(), width, 1, width * 8, identity.lut), 0);
    EXPECT_EQ(deep, before);
    uint8_t pixel[4] = {10, 20, 30, 40};
    ASSERT_EQ(tavik_lut_rgba(pixel, 1, 1, 4, identity.lut), 0);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    EXPECT_EQ(tavik_lut_rgba(pixel, 1, 1, 3, identity.lut), 1);
    EXPECT_EQ(tavik_lut_rgba64(nullptr, 1, 1, 8, identity.lut), 1);
}

// The 8-bit kernel works out its axes per code and writes in place; it must
// give what the 16-bit kernel gives the widened codes, narrowed rounded.
TEST(LutPixels, EightBitCodesGiveTheSixteenBitKernelsResult) {
    std::string skewed;
    const int n = 7;
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                const double x = r / double(n - 1), y = g / double(n - 1), z = b / double(n - 1);
                skewed += std::to_string(x * x * 0.9 + z * 0.2) + " " + std::to_string(y * 0.7 + x * 0.4 - 0.05) +
                          " " + std::to_string(1.1 * z - y * 0.1) + "\n";
            }
        }
    }
    const std::string ramp = "0 0.2 1\n0.3 0.1 0.5\n1 0.9 0\n";
    const std::string tables[] = {
        cube_file("skewed", "LUT_3D_SIZE 7\n" + skewed),
        cube_file("skewed_domain", "DOMAIN_MIN 0.1 0 0.2\nDOMAIN_MAX 0.9 1 0.6\nLUT_3D_SIZE 7\n" + skewed),
        cube_file("ramp_1d", "DOMAIN_MAX 0.8 1 1\nLUT_1D_SIZE 3\n" + ramp),
    };
    // Every code on each channel, against a spread of the other two.
    std::vector<uint8_t> pixels;
    for (int v = 0; v < 256; ++v) {
        for (int other = 0; other < 256; other += 17) {
            pixels.insert(pixels.end(), {uint8_t(v), uint8_t(other), uint8_t(255 - other), uint8_t(v ^ 0x5a)});
            pixels.insert(pixels.end(), {uint8_t(other), uint8_t(v), uint8_t(other / 2), uint8_t(other)});
            pixels.insert(pixels.end(), {uint8_t(255 - other), uint8_t(other / 3), uint8_t(v), 255});
        }
    }
    const int width = static_cast<int>(pixels.size() / 4);
    for (const std::string& path : tables) {
        Loaded table(path);
        ASSERT_NE(table.lut, nullptr) << path;
        std::vector<uint16_t> wide(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i) {
            wide[i] = static_cast<uint16_t>(pixels[i] * 257);
        }
        ASSERT_EQ(tavik_lut_rgba64(wide.data(), width, 1, width * 8, table.lut), 0);
        std::vector<uint8_t> expected(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i) {
            expected[i] = static_cast<uint8_t>((wide[i] + 128) / 257);
        }
        // As two rows, so the row stride is used too.
        std::vector<uint8_t> got(pixels);
        ASSERT_EQ(tavik_lut_rgba(got.data(), width / 2, 2, width * 2, table.lut), 0);
        EXPECT_EQ(got, expected) << path;
    }
}

TEST(LutPixels, DomainMaximumClampsAboveIt) {
    // A 1D ramp from 0 to 1 over the domain 0..0.5.
    Loaded ramp(cube_file("half_domain", "DOMAIN_MAX 0.5 0.5 0.5\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n"));
    ASSERT_NE(ramp.lut, nullptr);
    uint16_t pixel[8] = {0, 16384, 40000, 7, 65535, 32768, 0, 9};
    ASSERT_EQ(tavik_lut_rgba64(pixel, 2, 1, 16, ramp.lut), 0);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 32768);
    EXPECT_EQ(pixel[2], 65535);
    EXPECT_EQ(pixel[3], 7);
    EXPECT_EQ(pixel[4], 65535);
    EXPECT_EQ(pixel[5], 65535);
}

TEST(LutPixels, AtlasLayoutFigures) {
    struct Case {
        int size, columns, width, height;
    };
    for (const Case c : {Case{33, 6, 198, 198}, Case{65, 9, 585, 520}, Case{17, 5, 85, 68}}) {
        int columns = 0, width = 0, height = 0;
        tavik_lut_atlas_layout(c.size, &columns, &width, &height);
        EXPECT_EQ(columns, c.columns) << c.size;
        EXPECT_EQ(width, c.width) << c.size;
        EXPECT_EQ(height, c.height) << c.size;
    }
    Loaded identity(cube_file("identity3", "LUT_3D_SIZE 3\n" + identity_rows(3)));
    ASSERT_NE(identity.lut, nullptr);
    int width = 0, height = 0;
    const float* atlas = tavik_lut_atlas_rgba32f(identity.lut, &width, &height);
    ASSERT_EQ(width, 6); // two columns of 3 x 3 tiles
    ASSERT_EQ(height, 6);
    // Entry (r 1, g 2, b 0) sits in the tile of green 2: column 0, row 1.
    const float* texel = atlas + ((0 + 3) * width + 1) * 4;
    EXPECT_FLOAT_EQ(texel[0], 0.5f);
    EXPECT_FLOAT_EQ(texel[1], 1.0f);
    EXPECT_FLOAT_EQ(texel[2], 0.0f);
    EXPECT_FLOAT_EQ(texel[3], 0.0f);
}

} // namespace
} // namespace tavik::module::test
