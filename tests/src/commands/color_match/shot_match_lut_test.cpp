// The shot-match table: the one-dimensional maps it is made of, the baked
// lattice's shape, its .cube file as ffmpeg reads it, the content name as
// CPython's own SipHash-1-3 gives it, and the clip lookup.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "commands/color_match/bake.hpp"
#include "commands/color_match/transfer.hpp"
#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/clip/text_clip.hpp"

namespace tavik::commands::color_match {
namespace {

namespace fs = std::filesystem;
using transfer::Rgb;

// CPython hashes bytes with SipHash-1-3 under an all-zero key when its seed
// is 0: an implementation of the hash independent of ours.
std::int64_t cpython_hash_of_file(const fs::path& file) {
    const auto out = test::shell_output("PYTHONHASHSEED=0 /usr/bin/python3 -c " +
                                        test::shell_quote("import sys; print(hash(open(sys.argv[1], 'rb').read()))") +
                                        " " + test::shell_quote(file.string()));
    return out ? std::stoll(*out) : 0;
}

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Rgb> rgb_samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<Rgb> out;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        out.push_back({bytes[i] / 255.0f, bytes[i + 1] / 255.0f, bytes[i + 2] / 255.0f});
    }
    return out;
}

struct Moments {
    std::array<double, 3> mean{};
    std::array<double, 3> deviation{};
};

Moments moments_of(const std::vector<std::uint8_t>& rgb) {
    Moments m;
    const double n = double(rgb.size() / 3);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        for (int c = 0; c < 3; ++c) m.mean[c] += rgb[i + c];
    }
    for (int c = 0; c < 3; ++c) m.mean[c] /= n;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        for (int c = 0; c < 3; ++c) m.deviation[c] += (rgb[i + c] - m.mean[c]) * (rgb[i + c] - m.mean[c]);
    }
    for (int c = 0; c < 3; ++c) m.deviation[c] = std::sqrt(m.deviation[c] / n);
    return m;
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    double sum = 0;
    for (int c = 0; c < 3; ++c) sum += std::abs(a[c] - b[c]);
    return sum;
}

std::vector<float> ramp(std::size_t n, float from, float to) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = from + (to - from) * float(i) / float(n - 1);
    return out;
}

TEST(ShotMatchTransfer, EdgeCdfCountsValuesInThreeHundredBins) {
    const auto equal = transfer::edge_cdf(std::vector<float>(10, 0.4f));
    EXPECT_FLOAT_EQ(equal.lo, 0.4f);
    EXPECT_FLOAT_EQ(equal.width, 0.000001f) << "all values equal: the least width";
    EXPECT_EQ(equal.c[0], 0.0f);
    for (std::size_t k = 1; k < transfer::kCdfEdges; ++k) ASSERT_EQ(equal.c[k], 1.0f) << k;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto spread = transfer::edge_cdf(std::vector<float>{0.0f, 0.25f, nan, 0.75f, 3.0f});
    EXPECT_EQ(spread.lo, 0.0f) << "NaN is ignored for the span";
    EXPECT_FLOAT_EQ(spread.width, 0.01f);
    // NaN falls in bin 0 with the 0; 3.0 is capped into the last bin.
    EXPECT_FLOAT_EQ(spread.c[1], 0.4f);
    EXPECT_FLOAT_EQ(spread.c[299], 0.8f);
    EXPECT_FLOAT_EQ(spread.c[300], 1.0f);
}

TEST(ShotMatchTransfer, TheMapSendsOneDistributionOntoAnotherWithinItsSlopeRange) {
    const auto same = transfer::TransferMap1d::create(ramp(1000, 0.1f, 0.9f), ramp(1000, 0.1f, 0.9f));
    for (float x : {0.15f, 0.5f, 0.85f}) EXPECT_NEAR(same.map(x), x, 0.005f) << x;

    const auto shifted = transfer::TransferMap1d::create(ramp(1000, 0.1f, 0.5f), ramp(1000, 0.3f, 0.7f));
    EXPECT_NEAR(shifted.map(0.3f), 0.5f, 0.01f);

    // Onto a single value the map would be flat, and a spread twenty times
    // wider would be steep: the slope stays within 0.05 and 3 per edge.
    for (const auto& target : {std::vector<float>(500, 0.5f), ramp(500, -4.0f, 4.0f)}) {
        const auto map = transfer::TransferMap1d::create(ramp(500, 0.4f, 0.6f), target);
        const auto& v = map.outputs();
        for (std::size_t k = 1; k < v.size(); ++k) {
            const float slope = (v[k] - v[k - 1]) / map.width();
            ASSERT_GE(slope, 0.05f - 1e-3f) << k;
            ASSERT_LE(slope, 3.0f + 1e-3f) << k;
        }
    }
}

TEST(ShotMatchTransfer, APassengerOutsideTheSpanGetsTheEndsDisplacementFading) {
    const auto map = transfer::TransferMap1d::create(ramp(1000, 0.2f, 0.5f), ramp(1000, 0.3f, 0.6f));
    const float hi = map.lo() + 300 * map.width();
    const float end_shift = map.map(hi) - hi;
    EXPECT_NEAR(end_shift, 0.1f, 0.01f);
    const float half_span = 150 * map.width();
    EXPECT_NEAR(map.passenger_delta(hi + half_span / 2), end_shift / 2, 1e-4f);
    EXPECT_NEAR(map.passenger_delta(hi + half_span), 0.0f, 1e-6f);
    EXPECT_EQ(map.passenger_delta(hi + 1.01f * half_span), 0.0f);
    EXPECT_EQ(map.passenger_delta(map.lo() - 2 * half_span), 0.0f);
    EXPECT_NEAR(map.passenger_delta(0.35f), map.map(0.35f) - 0.35f, 1e-6f);
}

TEST(ShotMatchTransfer, TooFewSamplesOrOneDistributionGiveTheIdentity) {
    const auto identity = transfer::identity_lattice();
    ASSERT_EQ(identity.size(), 35937u);
    EXPECT_EQ(identity[1 + 33 * 2 + 1089 * 3], (Rgb{1 / 32.0f, 2 / 32.0f, 3 / 32.0f}));
    const std::vector<Rgb> few(63, Rgb{0.2f, 0.3f, 0.4f});
    const std::vector<Rgb> many(500, Rgb{0.8f, 0.1f, 0.4f});
    EXPECT_EQ(transfer::bake_shot_match_lut(few, many), identity);
    EXPECT_EQ(transfer::bake_shot_match_lut(many, few), identity);

    std::vector<Rgb> spread;
    for (int i = 0; i < 4096; ++i) spread.push_back({(i % 16) / 15.0f, ((i / 16) % 16) / 15.0f, (i / 256) / 15.0f});
    const auto lut = transfer::bake_shot_match_lut(spread, spread);
    float worst = 0;
    for (std::size_t i = 0; i < lut.size(); ++i) {
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(lut[i][c] - identity[i][c]));
    }
    EXPECT_LT(worst, 0.03f);
}

TEST(ShotMatchTransfer, TheBoxBlurAveragesNeighboursAndKeepsAPlane) {
    auto lattice = transfer::identity_lattice();
    EXPECT_EQ(transfer::box_blur_3d(lattice)[1 + 33 + 1089], lattice[1 + 33 + 1089]) << "a linear ramp stays";
    transfer::Lattice spike(transfer::kLutEntries, Rgb{});
    spike[0] = {9, 9, 9};
    // At the corner the entry counts twice along each axis: (2/3)^3 of it stays.
    EXPECT_NEAR(transfer::box_blur_3d(spike)[0][0], 9 * 8.0f / 27.0f, 1e-5f);
    EXPECT_NEAR(transfer::box_blur_3d(spike)[1][0], 9 * 4.0f / 27.0f, 1e-5f);
}

// Lifts the reds, drops the blues and squeezes the greens of a picture.
std::vector<Rgb> tinted(const std::vector<Rgb>& picture) {
    std::vector<Rgb> out = picture;
    for (Rgb& s : out) s = {std::min(s[0] * 0.7f + 0.25f, 1.0f), s[1] * 0.5f + 0.2f, s[2] * 0.6f};
    return out;
}

TEST(ShotMatchTransfer, ABakedLatticeStaysInRangeAndGrowsAlongEveryDiagonal) {
    std::vector<Rgb> reference;
    for (int i = 0; i < 20000; ++i) {
        const float t = float(i % 997) / 996.0f;
        reference.push_back({t, std::fmod(t * 3.7f, 1.0f), 1.0f - t * t});
    }
    const auto lut = transfer::bake_shot_match_lut(tinted(reference), reference);
    ASSERT_EQ(lut.size(), transfer::kLutEntries);
    for (const Rgb& entry : lut) {
        for (float v : entry) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
    for (std::size_t i = 0; i + 1123 < lut.size(); ++i) {
        const std::size_t r = i % 33, g = (i / 33) % 33, b = i / 1089;
        if (r == 32 || g == 32 || b == 32) continue;
        for (int c = 0; c < 3; ++c) ASSERT_GE(lut[i + 1123][c], lut[i][c]) << i << " channel " << c;
    }
}

class ShotMatchCube : public ::testing::Test {
protected:
    test::ScratchDir dir_{"shot-match-cube"};
};

TEST_F(ShotMatchCube, TheFileHasFourHeaderLinesAndOneLinePerEntry) {
    const auto text = bake::cube_text(bake::kShotMatchTitle, transfer::identity_lattice());
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), 4u + 35937u);
    EXPECT_EQ(all[0], "TITLE \"Tavik Shot Match\"");
    EXPECT_EQ(all[1], "LUT_3D_SIZE 33");
    EXPECT_EQ(all[2], "DOMAIN_MIN 0.0 0.0 0.0");
    EXPECT_EQ(all[3], "DOMAIN_MAX 1.0 1.0 1.0");
    EXPECT_EQ(all[4], "0.000000 0.000000 0.000000");
    EXPECT_EQ(all[5], "0.031250 0.000000 0.000000");
    EXPECT_EQ(all.back(), "1.000000 1.000000 1.000000");
    EXPECT_EQ(bake::cube_text("x", std::vector<Rgb>{{0.1234567f, 1, 0}}).substr(71), "0.123457 1.000000 0.000000\n");
}

TEST_F(ShotMatchCube, TheNameIsTheContentsSipHashAndAnExistingTableIsReused) {
    const std::vector<Rgb> small{{0.0f, 0.5f, 1.0f}, {0.25f, -0.0f, 0.125f}};
    const fs::path raw = dir_.path() / "small.bin";
    {
        std::ofstream out(raw, std::ios::binary);
        for (const Rgb& e : small) out.write(reinterpret_cast<const char*>(e.data()), 12);
    }
    EXPECT_EQ(static_cast<std::int64_t>(bake::lut_content_hash(small)), cpython_hash_of_file(raw));

    const auto lut = transfer::identity_lattice();
    const fs::path luts = dir_.path() / "deep" / "luts";
    const auto first = runtime::block_on(bake::write_cube_hashed(luts, lut));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->parent_path(), luts);
    const std::string name = first->filename().string();
    ASSERT_EQ(name.size(), std::string("shot-match-0123456789abcdef.cube").size()) << name;
    EXPECT_EQ(name, bake::shot_match_file_name(lut));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(bake::lut_content_hash(lut)));
    EXPECT_EQ(name, std::string("shot-match-") + hex + ".cube");
    const fs::path bytes = dir_.path() / "identity.bin";
    {
        std::ofstream out(bytes, std::ios::binary);
        for (const Rgb& e : lut) out.write(reinterpret_cast<const char*>(e.data()), 12);
    }
    EXPECT_EQ(static_cast<std::int64_t>(bake::lut_content_hash(lut)), cpython_hash_of_file(bytes));

    // A table already under its name is reused as it stands.
    { std::ofstream(*first, std::ios::trunc) << "kept"; }
    const auto again = runtime::block_on(bake::write_cube_hashed(luts, lut));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(fs::file_size(*first), 4u);
    EXPECT_EQ(std::distance(fs::directory_iterator(luts), fs::directory_iterator()), 1) << "no temporary left";

    std::ofstream(dir_.path() / "blocker") << "x";
    const auto refused = runtime::block_on(bake::write_cube_hashed(dir_.path() / "blocker" / "luts", lut));
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().as<error_kind::Io>(), nullptr);
    EXPECT_TRUE(refused.error().as<error_kind::Io>()->text.starts_with("create " + (dir_.path() / "blocker" / "luts").string() + ": "))
        << refused.error().as<error_kind::Io>()->text;
}

// A testsrc2 picture, raw RGB, and the same picture tinted by ffmpeg.
bool make_raw_picture(const fs::path& out, const std::string& filter) {
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x90:rate=1 -frames:v 1 " +
                                (filter.empty() ? std::string() : "-vf " + test::shell_quote(filter) + " ") +
                                "-f rawvideo -pix_fmt rgb24 " + test::shell_quote(out.string()) + " 2>&1";
    return test::shell_output(command).has_value() && fs::file_size(out) == 160u * 90u * 3u;
}

TEST_F(ShotMatchCube, FfmpegAppliesTheTableAndTheTintedPictureComesCloserToTheReference) {
    const fs::path reference = dir_.path() / "reference.rgb";
    const fs::path tinted_raw = dir_.path() / "tinted.rgb";
    ASSERT_TRUE(make_raw_picture(reference, ""));
    ASSERT_TRUE(make_raw_picture(tinted_raw, "colorlevels=romin=0.3:gomax=0.6:bomax=0.55,eq=contrast=0.7"));
    const auto ref_bytes = read_bytes(reference);
    const auto tint_bytes = read_bytes(tinted_raw);
    const auto lut = transfer::bake_shot_match_lut(rgb_samples(tint_bytes), rgb_samples(ref_bytes));
    const auto cube = runtime::block_on(bake::write_cube_hashed(dir_.path() / "luts", lut));
    ASSERT_TRUE(cube) << cube.error().to_string();

    const fs::path matched = dir_.path() / "matched.rgb";
    const auto ran = test::shell_output(
        "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 160x90 -i " + test::shell_quote(tinted_raw.string()) +
        " -vf " + test::shell_quote("lut3d=file=" + cube->string()) + " -f rawvideo -pix_fmt rgb24 " +
        test::shell_quote(matched.string()) + " 2>&1");
    ASSERT_TRUE(ran);
    const auto matched_bytes = read_bytes(matched);
    ASSERT_EQ(matched_bytes.size(), tint_bytes.size()) << *ran;

    const Moments want = moments_of(ref_bytes);
    const Moments before = moments_of(tint_bytes);
    const Moments after = moments_of(matched_bytes);
    EXPECT_LT(distance(after.mean, want.mean), distance(before.mean, want.mean) / 3)
        << "means " << after.mean[0] << " " << after.mean[1] << " " << after.mean[2];
    EXPECT_LT(distance(after.deviation, want.deviation), distance(before.deviation, want.deviation) / 2)
        << "deviations " << after.deviation[0] << " " << after.deviation[1] << " " << after.deviation[2];
}

TEST(ShotMatchClip, OnlyAMediaClipIsFoundByItsId) {
    const auto wanted = *utils::Uuid::parse("00000000-0000-4000-8000-00000000000a");
    const auto other = *utils::Uuid::parse("00000000-0000-4000-8000-00000000000b");
    types::Sequence sequence;
    sequence.tracks.resize(2);
    types::clip::TextClip title;
    title.id = wanted;
    sequence.tracks[0].clips.emplace_back(title);
    types::clip::Clip media;
    media.id = wanted;
    media.media_ref = other;
    sequence.tracks[1].clips.emplace_back(media);

    const auto found = bake::find_media_clip(sequence, wanted);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->media_ref, other) << "the title with the same id is skipped";
    const auto missing = bake::find_media_clip(sequence, other);
    ASSERT_FALSE(missing);
    ASSERT_NE(missing.error().as<error_kind::EditRejected>(), nullptr);
    EXPECT_EQ(missing.error().as<error_kind::EditRejected>()->reason,
              "clip 00000000-0000-4000-8000-00000000000b is not a media clip on the active sequence");
}

}  // namespace
}  // namespace tavik::commands::color_match
