#include "working_space_pixels.hpp"

#include "mlt-module/support/ffmpeg_rgba64.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr float kInv65535 = 65537.0f / 4294967296.0f;

struct ZscaleCase {
    const char* name;
    int primaries;
    int transfer;
    uint16_t high; // HDR sources stay below 100 nits, where no tone mapping happens
    std::string chain;
};

// zscale decodes 709 with the BT.1886 power, as the working space does.
TEST(WorkingSpacePixels, LinearOutputMatchesZscale) {
    const std::vector<ZscaleCase> cases = {
        {"bt1886", 0, 0, 65535, "zscale=tin=709:t=linear:rin=full:r=full"},
        {"srgb", 0, 1, 65535, "zscale=tin=iec61966-2-1:t=linear:rin=full:r=full"},
        {"bt2020 linear", 3, 2, 65535, "zscale=tin=linear:t=linear:pin=2020:p=709:rin=full:r=full"},
        {"smpte170m 1886", 1, 0, 65535, "zscale=tin=709:t=linear:pin=170m:p=709:rin=full:r=full"},
        {"ebu 1886", 2, 0, 65535, "zscale=tin=709:t=linear:pin=bt470bg:p=709:rin=full:r=full"},
        {"display p3 srgb", 4, 1, 65535, "zscale=tin=iec61966-2-1:t=linear:pin=smpte432:p=709:rin=full:r=full"},
        {"pq below 100 nits", 0, 5, 32000, "zscale=tin=smpte2084:t=linear:npl=100:rin=full:r=full"},
        {"pq bt2020", 3, 5, 30000, "zscale=tin=smpte2084:t=linear:npl=100:pin=2020:p=709:rin=full:r=full"},
    };
    constexpr int w = 64;
    constexpr int h = 32;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> ours = sweep_rgba64(w, h, 0, c.high);
        const std::vector<uint16_t> theirs = ffmpeg_rgba64(ours, w, h, c.chain);
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(tavik_transform_input_rgba64_ex(ours.data(), w, h, w * 8, c.primaries, c.transfer, 0, 1000.0f, 1),
                  0);
        EXPECT_GE(psnr_rgb64(ours, theirs), 50.0);
    }
}

// zscale applies the HLG system gamma to each component, where the working
// space applies it through the scene luma as BT.2100 does; on neutral
// pixels the two are the same curve. Codes below 40000 stay under 100 nits
// at a 1000-nit peak, where nothing is tone mapped.
TEST(WorkingSpacePixels, HlgGreysMatchZscale) {
    constexpr int w = 256;
    for (const auto& [primaries, chain] :
         {std::pair{0, "zscale=tin=arib-std-b67:t=linear:npl=100:rin=full:r=full"},
          std::pair{3, "zscale=tin=arib-std-b67:t=linear:npl=100:pin=2020:p=709:rin=full:r=full"}}) {
        std::vector<uint16_t> ours(w * 4);
        for (int i = 0; i < w; ++i) {
            ours[i * 4] = ours[i * 4 + 1] = ours[i * 4 + 2] = static_cast<uint16_t>(i * 156);
            ours[i * 4 + 3] = 65535;
        }
        const std::vector<uint16_t> theirs = ffmpeg_rgba64(ours, w, 1, chain);
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(tavik_transform_input_rgba64_ex(ours.data(), w, 1, w * 8, primaries, 6, 0, 1000.0f, 1), 0);
        EXPECT_GE(psnr_rgb64(ours, theirs), 50.0) << primaries;
    }
}

TEST(WorkingSpacePixels, WorkedValues) {
    // Defaults turn BT.1886 video into linear light.
    uint16_t px[4] = {32768, 0, 65535, 1234};
    ASSERT_EQ(tavik_transform_input_rgba64(px, 1, 1, 8, 0, 0, 1), 0);
    EXPECT_EQ(px[0], std::lround(65535.0f * std::pow(32768 * kInv65535, 2.4f)));
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 65535);
    EXPECT_EQ(px[3], 1234);

    // Linear transfer, Rec.709 primaries, linear output: untouched.
    std::vector<uint16_t> sweep = sweep_rgba64(16, 16, 0, 65535);
    const std::vector<uint16_t> before = sweep;
    ASSERT_EQ(tavik_transform_input_rgba64(sweep.data(), 16, 16, 16 * 8, 0, 2, 1), 0);
    EXPECT_EQ(sweep, before);

    // Decoding then re-encoding BT.1886 comes back within a code or so.
    uint16_t round_trip[4] = {1000, 30000, 60000, 7};
    ASSERT_EQ(tavik_transform_input_rgba64(round_trip, 1, 1, 8, 0, 0, 0), 0);
    EXPECT_NEAR(round_trip[1], 30000, 2);
    EXPECT_NEAR(round_trip[2], 60000, 2);
    EXPECT_EQ(round_trip[3], 7);
}

TEST(WorkingSpacePixels, EightBitFollowsSixteenBit) {
    std::vector<uint8_t> narrow(256 * 4);
    std::vector<uint16_t> wide(256 * 4);
    for (int i = 0; i < 256; ++i) {
        for (int k = 0; k < 4; ++k) {
            narrow[i * 4 + k] = static_cast<uint8_t>((i + 85 * k) % 256);
            wide[i * 4 + k] = static_cast<uint16_t>(narrow[i * 4 + k] * 257);
        }
    }
    for (int transfer : {0, 1, 3, 4, 5, 6}) {
        SCOPED_TRACE(transfer);
        std::vector<uint8_t> a = narrow;
        std::vector<uint16_t> b = wide;
        ASSERT_EQ(tavik_transform_input_rgba(a.data(), 256, 1, 1024, 3, transfer, 1), 0);
        ASSERT_EQ(tavik_transform_input_rgba64(b.data(), 256, 1, 2048, 3, transfer, 1), 0);
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i], (b[i] + 128) / 257) << i;
        }
    }
}

TEST(WorkingSpacePixels, ToneCurves) {
    tavik_hdr_tone_curve curve;
    for (float peak : {99.0f, 10001.0f, NAN}) {
        EXPECT_EQ(tavik_prepare_hdr_tone_curve(&curve, 5, 0, peak), 1);
    }
    EXPECT_EQ(tavik_prepare_hdr_tone_curve(&curve, 5, 5, 1000.0f), 1);
    EXPECT_EQ(tavik_prepare_hdr_tone_curve(&curve, 0, 0, 1000.0f), 1);
    EXPECT_EQ(tavik_prepare_hdr_tone_curve(nullptr, 5, 0, 1000.0f), 1);

    // Clip: everything above 100 nits is 1.
    ASSERT_EQ(tavik_prepare_hdr_tone_curve(&curve, 5, 0, 1000.0f), 0);
    // 100 nits falls between two samples of the curve.
    EXPECT_NEAR(tavik_tone_map_hdr_luminance(&curve, 100.0f), 1.0f, 1e-3f);
    for (float nits : {101.0f, 250.0f, 1000.0f, 5000.0f}) {
        EXPECT_FLOAT_EQ(tavik_tone_map_hdr_luminance(&curve, nits), 1.0f) << nits;
    }
    EXPECT_NEAR(tavik_tone_map_hdr_luminance(&curve, 50.0f), 0.5f, 1e-5f);

    // Extended Reinhard: the peak maps to 1, half the peak to (g + 1) / (g + 2).
    ASSERT_EQ(tavik_prepare_hdr_tone_curve(&curve, 5, 4, 1000.0f), 0);
    EXPECT_NEAR(tavik_tone_map_hdr_luminance(&curve, 1000.0f), 1.0f, 1e-6f);
    const float g = 10.0f;
    EXPECT_NEAR(tavik_tone_map_hdr_luminance(&curve, 500.0f), (g + 1.0f) / (g + 2.0f), 1e-4f);

    // The PQ curves keep the peak at 100 nits and stay monotonic.
    for (int tone_map : {1, 2, 3}) {
        SCOPED_TRACE(tone_map);
        ASSERT_EQ(tavik_prepare_hdr_tone_curve(&curve, 5, tone_map, 4000.0f), 0);
        EXPECT_NEAR(curve.tone[4095], 1.0f, 2e-3f);
        for (int i = 1; i < 4096; ++i) {
            ASSERT_GE(curve.tone[i] + 1e-6f, curve.tone[i - 1]) << i;
        }
    }

    // HLG at 1000 nits uses a system gamma of 1.2.
    ASSERT_EQ(tavik_prepare_hdr_tone_curve(&curve, 6, 0, 1000.0f), 0);
    EXPECT_EQ(curve.hlg_gain[0], 0.0f);
    EXPECT_NEAR(curve.hlg_gain[2048], std::pow(2048.0f / 4095.0f, 0.2f), 1e-6f);
    EXPECT_FLOAT_EQ(curve.hlg_gain[4095], 1.0f);
}

TEST(WorkingSpacePixels, ValidationAndRefusals) {
    struct Case {
        tavik_working_space_parameters block;
        int expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 100, 1}, 0},      {{5, 6, 4, 10000, 0}, 0},  {{6, 0, 0, 100, 1}, 1},
        {{0, 7, 0, 100, 1}, 1},      {{0, 0, 0, 100, 2}, 1},    {{0, 5, 5, 100, 1}, 1},
        {{0, 6, 0, 99, 1}, 1},       {{0, 5, 0, 10001, 1}, 1},  {{0, 0, 9, 5, 1}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavik_working_space_validate(&c.block), c.expected)
            << c.block.source_primaries << " " << c.block.source_transfer << " " << c.block.tone_map << " "
            << c.block.source_peak_nits << " " << c.block.output_linear;
    }
    EXPECT_EQ(tavik_working_space_validate(nullptr), 1);

    uint16_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(tavik_transform_input_rgba64_prepared(px, 1, 1, 8, 0, 5, 1, nullptr), 1);
    EXPECT_EQ(tavik_transform_input_rgba64(px, 1, 1, 8, 6, 0, 1), 1);
    EXPECT_EQ(tavik_transform_input_rgba64(px, 1, 1, 4, 0, 0, 1), 1);
    EXPECT_EQ(px[0], 1);
    const tavik_working_space_parameters bad{0, 5, 0, 50, 1};
    EXPECT_EQ(tavik_working_space_rgba64(px, 1, 1, 8, &bad), 1);
    EXPECT_EQ(tavik_working_space_decode_table(5), nullptr);
    EXPECT_EQ(tavik_hdr_decode_table(0), nullptr);
    EXPECT_EQ(tavik_working_space_matrix(6), nullptr);
}

} // namespace
} // namespace tavik::module::test
