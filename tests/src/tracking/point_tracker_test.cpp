#include "tracking/point_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::point_tracker {
namespace {

// A fixed noise texture over the whole plane, so that a shifted frame is the
// same picture moved, with no edges coming into view.
std::uint8_t texture(std::int64_t u, std::int64_t v) {
    std::uint64_t h = static_cast<std::uint64_t>(u) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(v) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::uint8_t>(h & 0xFF);
}

LumaImage textured(std::uint32_t width, std::uint32_t height, std::int64_t shift_x = 0, std::int64_t shift_y = 0) {
    LumaImage image{std::vector<std::uint8_t>(std::size_t{width} * height), width, height};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) image.bytes[std::size_t{y} * width + x] = texture(x - shift_x, y - shift_y);
    }
    return image;
}

LumaImage flat(std::uint32_t width, std::uint32_t height, std::uint8_t value = 128) {
    return LumaImage{std::vector<std::uint8_t>(std::size_t{width} * height, value), width, height};
}

// Copies the 25 × 25 texture block at the origin so that it is centred on (cx, cy).
void stamp_block(LumaImage& image, std::int64_t cx, std::int64_t cy) {
    for (std::int64_t dy = -12; dy <= 12; ++dy) {
        for (std::int64_t dx = -12; dx <= 12; ++dx) {
            image.bytes[static_cast<std::size_t>((cy + dy) * image.width + cx + dx)] = texture(dx, dy);
        }
    }
}

TEST(PointTrackerLuma, WeightsRoundingAndRows) {
    struct Case {
        std::uint8_t b, g, r, a;
        std::uint8_t luma;
    };
    const Case cases[] = {
        {0, 0, 0, 255, 0},     {255, 0, 0, 0, 18},     {0, 255, 0, 0, 182},  {0, 0, 255, 0, 54},
        {255, 255, 255, 0, 255}, {10, 20, 30, 99, 21}, {7, 7, 7, 0, 7},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> pixel = {c.b, c.g, c.r, c.a};
        EXPECT_EQ(luma_of_bgra(pixel, 1, 1, 4), std::vector<std::uint8_t>{c.luma}) << int(c.b) << "," << int(c.g) << "," << int(c.r);
    }

    // Two pixels a row, rows padded to 12 bytes; the last row may stop after its pixels.
    std::vector<std::uint8_t> rows(12 * 2 + 8, 0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 2; ++col) {
            for (int k = 0; k < 3; ++k) rows[row * 12 + col * 4 + k] = static_cast<std::uint8_t>(10 * row + col);
        }
        if (row < 2) rows[row * 12 + 9] = 200;  // padding is not a pixel
    }
    EXPECT_EQ(luma_of_bgra(rows, 2, 3, 12), (std::vector<std::uint8_t>{0, 1, 10, 11, 20, 21}));
    // A row cut short is not produced, and neither are rows past the input.
    rows.resize(12 * 2 + 7);
    EXPECT_EQ(luma_of_bgra(rows, 2, 3, 12), (std::vector<std::uint8_t>{0, 1, 10, 11}));
    EXPECT_EQ(luma_of_bgra(rows, 2, 9, 12).size(), 4u);
    // A stride that would wrap the offset reads only the first row.
    EXPECT_EQ(luma_of_bgra(rows, 2, 3, std::numeric_limits<std::uint64_t>::max()), (std::vector<std::uint8_t>{0, 1}));
}

TEST(PointTrackerPatch, BoundsNormAndFeaturelessLimit) {
    const LumaImage image = textured(100, 80);
    auto patch = normalized_patch(image, 12, 12);
    ASSERT_TRUE(patch);
    EXPECT_NEAR(std::accumulate(patch->begin(), patch->end(), 0.0), 0.0, 1e-9);
    EXPECT_NEAR(std::inner_product(patch->begin(), patch->end(), patch->begin(), 0.0), 1.0, 1e-9);

    const std::pair<std::int64_t, std::int64_t> inside[] = {{12, 12}, {87, 40}, {50, 67}};
    const std::pair<std::int64_t, std::int64_t> outside[] = {{11, 12}, {12, 11}, {88, 40}, {50, 68}, {-5, 40}};
    for (auto [x, y] : inside) EXPECT_TRUE(normalized_patch(image, x, y)) << x << "," << y;
    for (auto [x, y] : outside) EXPECT_FALSE(normalized_patch(image, x, y)) << x << "," << y;

    // An image whose bytes stop early has only its complete rows.
    LumaImage cut = image;
    cut.bytes.resize(100 * 50 + 30);
    EXPECT_TRUE(normalized_patch(cut, 50, 37));
    EXPECT_FALSE(normalized_patch(cut, 50, 38));

    EXPECT_FALSE(normalized_patch(flat(100, 80), 50, 40));

    // 312 pixels at 128 + d, 312 at 128 - d and one at 128: the norm is
    // sqrt(624) × d, so d = 25 falls just below the limit of 625 and d = 26 passes.
    const auto alternating = [](int d) {
        LumaImage im = flat(25, 25);
        for (std::size_t i = 1; i < im.bytes.size(); ++i) im.bytes[i] = static_cast<std::uint8_t>(i % 2 ? 128 + d : 128 - d);
        return im;
    };
    EXPECT_FALSE(normalized_patch(alternating(25), 12, 12));
    EXPECT_TRUE(normalized_patch(alternating(26), 12, 12));
}

TEST(PointTrackerSearch, EqualScoresGoToSmallerYThenX) {
    LumaImage image = flat(160, 120);
    stamp_block(image, 90, 40);
    stamp_block(image, 60, 40);
    stamp_block(image, 30, 90);
    stamp_block(image, 120, 90);
    LumaImage block = flat(25, 25);
    stamp_block(block, 12, 12);
    const auto patch = normalized_patch(block, 12, 12);
    ASSERT_TRUE(patch);

    auto match = best_near(*patch, image, 75, 65, 50);
    ASSERT_TRUE(match);
    EXPECT_NEAR(match->x, 60, 0.5);
    EXPECT_NEAR(match->y, 40, 0.5);
    EXPECT_NEAR(match->score, 1.0, 1e-12);

    // Same row: the smaller x wins.
    match = best_near(*patch, image, 75, 90, 45);
    ASSERT_TRUE(match);
    EXPECT_NEAR(match->x, 30, 0.5);
    EXPECT_NEAR(match->y, 90, 0.5);

    // Nothing in reach gives a patch: no match at all.
    EXPECT_FALSE(best_near(*patch, flat(160, 120), 60, 60, 24));
    EXPECT_FALSE(best_near(*patch, image, -100, -100, 24));
}

TEST(PointTrackerSearch, MissingNeighbourKeepsTheWholePixel) {
    LumaImage image = flat(80, 60);
    stamp_block(image, 12, 30);
    LumaImage block = flat(25, 25);
    stamp_block(block, 12, 12);
    const auto patch = normalized_patch(block, 12, 12);
    ASSERT_TRUE(patch);
    const auto match = best_near(*patch, image, 15, 30, 5);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->x, 12.0);  // no patch at x = 11
    EXPECT_NEAR(match->y, 30, 0.5);
}

TEST(PointTrackerStart, RoundsAndRefusesUnusableSpots) {
    const LumaImage image = textured(100, 80);
    struct Case {
        double x, y;
        bool starts;
    };
    const Case cases[] = {
        {11.6, 40, true},  {11.4, 40, false}, {87.4, 40, true},  {87.5, 40, false}, {50, 67.49, true},
        {50, 67.5, false}, {-0.4, 40, false}, {NAN, 40, false},  {50, INFINITY, false}, {1e300, 40, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Tracker::start(image, c.x, c.y).has_value(), c.starts) << c.x << "," << c.y;
    EXPECT_FALSE(Tracker::start(flat(100, 80), 50, 40));
}

TEST(PointTrackerFollow, MotionIsFollowedWithConstantOffsets) {
    auto tracker = Tracker::start(textured(240, 160), 100.3, 60.7);
    ASSERT_TRUE(tracker);
    std::optional<Match> previous;
    for (int k = 1; k <= 12; ++k) {
        const auto point = tracker->follow(textured(240, 160, 3 * k, k % 2));
        ASSERT_TRUE(point) << k;
        EXPECT_NEAR(point->x, 100.3 + 3 * k, 0.1) << k;
        EXPECT_NEAR(point->y, 60.7 + k % 2, 0.1) << k;
        EXPECT_NEAR(point->score, 1.0, 1e-9);
        if (previous) {
            // The offset from the matched pixel does not wander.
            EXPECT_NEAR(point->x - previous->x, 3.0, 1e-9) << k;
            EXPECT_NEAR(std::fabs(point->y - previous->y), 1.0, 1e-9) << k;
        }
        previous = point;
    }
}

TEST(PointTrackerFollow, SearchReachesExactly24Pixels) {
    struct Case {
        std::int64_t dx, dy;
        bool followed;
    };
    const Case cases[] = {{24, 0, true}, {0, -24, true}, {-24, 24, true}, {25, 0, false}, {0, 25, false}, {-25, -3, false}};
    for (const auto& c : cases) {
        auto tracker = Tracker::start(textured(200, 160), 100, 80);
        ASSERT_TRUE(tracker);
        const auto point = tracker->follow(textured(200, 160, c.dx, c.dy));
        ASSERT_EQ(point.has_value(), c.followed) << c.dx << "," << c.dy;
        if (point) {
            EXPECT_NEAR(point->x, 100.0 + c.dx, 0.1);
            EXPECT_NEAR(point->y, 80.0 + c.dy, 0.1);
        }
    }
}

TEST(PointTrackerFollow, LostFrameLeavesTheTrackerAsItWas) {
    auto tracker = Tracker::start(textured(200, 160), 100, 80);
    ASSERT_TRUE(tracker);
    ASSERT_TRUE(tracker->follow(textured(200, 160, 20, 0)));
    const double x = tracker->position_x();
    EXPECT_FALSE(tracker->follow(flat(200, 160)));
    EXPECT_FALSE(tracker->follow(textured(200, 160, 100, 0)));
    EXPECT_EQ(tracker->position_x(), x);
    // From the last good position, 20 more pixels are still in reach.
    const auto point = tracker->follow(textured(200, 160, 40, 0));
    ASSERT_TRUE(point);
    EXPECT_NEAR(point->x, 140, 0.1);
}

TEST(PointTrackerFollow, SubPixelMotionStaysOnTheAnchor) {
    // A smooth picture sliding 0.37 px right and 0.222 px down a frame: the
    // refreshed template alone would lose a fraction of a pixel on every
    // refresh; the anchor holds the point on the first patch.
    const auto smooth = [](double u, double v) {
        return 128 + 45 * std::sin(0.31 * u + 0.17 * v) + 40 * std::sin(0.23 * u - 0.29 * v + 1) +
               30 * std::sin(0.47 * u + 0.41 * v + 2) + 20 * std::sin(0.13 * u + 0.53 * v + 3);
    };
    const auto frame = [&](double s) {
        LumaImage image = flat(240, 120);
        for (std::uint32_t y = 0; y < 120; ++y) {
            for (std::uint32_t x = 0; x < 240; ++x) {
                image.bytes[y * 240 + x] = static_cast<std::uint8_t>(std::lround(std::clamp(smooth(x - s, y - 0.6 * s), 0.0, 255.0)));
            }
        }
        return image;
    };
    auto tracker = Tracker::start(frame(0), 60, 40);
    ASSERT_TRUE(tracker);
    for (int k = 1; k <= 80; ++k) {
        const double s = 0.37 * k;
        const auto point = tracker->follow(frame(s));
        ASSERT_TRUE(point) << k;
        EXPECT_LT(std::hypot(point->x - (60 + s), point->y - (40 + 0.6 * s)), 0.5) << k;
    }
}

TEST(PointTrackerFollow, NoisyFramesDoNotDrift) {
    // Grain on every frame keeps the score under the refresh level, so the
    // template stays and the anchor keeps the point on the detail.
    std::mt19937 random(7);
    const auto noisy = [&](std::int64_t shift) {
        LumaImage image = textured(260, 120, shift, 0);
        for (auto& v : image.bytes) {
            const int grain = static_cast<int>(random() % 81) - 40;
            v = static_cast<std::uint8_t>(std::clamp(int(v) + grain, 0, 255));
        }
        return image;
    };
    auto tracker = Tracker::start(noisy(0), 40.25, 60);
    ASSERT_TRUE(tracker);
    for (int k = 1; k <= 40; ++k) {
        const auto point = tracker->follow(noisy(4 * k));
        ASSERT_TRUE(point) << k;
        EXPECT_LT(point->score, refresh_at_least) << k;
        EXPECT_NEAR(point->x, 40.25 + 4 * k, 0.5) << k;
        EXPECT_NEAR(point->y, 60, 0.5) << k;
    }
}

// ---- a real video ------------------------------------------------------------

// A textured square made by ffmpeg slides right at 40 px a second over flat
// grey, through an H.264 encode and decode. Over 300 frames the tracker stays
// within a pixel of OpenCV's normalised template matching on the same luma
// frames, and within a pixel and a half of the square's own path: it does not
// drift.
TEST(PointTrackerVideo, FollowsAnEncodedSlideLikeOpenCvTemplateMatching) {
    constexpr std::uint32_t width = 512, height = 136, count = 300;
    constexpr int start_x = 52, start_y = 68;  // the square's centre at frame 0
    test::ScratchDir dir("point-tracker-video");
    const std::filesystem::path movie = dir.path() / "slide.mp4";
    const std::filesystem::path bgra = dir.path() / "slide.bgra";
    const std::filesystem::path luma = dir.path() / "slide.y";
    const std::string square =
        "nullsrc=size=64x64:rate=30,geq=r='128+90*sin(X*0.7)*sin(Y*0.5)':g='128+90*sin(X*0.3+Y*0.8)':"
        "b='128+90*cos(X*0.9-Y*0.4)'";
    ASSERT_TRUE(test::shell_output(
        "ffmpeg -v error -y -f lavfi -i color=c=gray:size=" + std::to_string(width) + "x" + std::to_string(height) +
        ":rate=30 -f lavfi -i \"" + square + "\" -filter_complex \"[0][1]overlay=x='20+t*40':y=36:shortest=1\" -frames:v " +
        std::to_string(count) + " -c:v libx264 -crf 18 -pix_fmt yuv420p " + test::shell_quote(movie.string())));
    ASSERT_TRUE(test::shell_output("ffmpeg -v error -y -i " + test::shell_quote(movie.string()) +
                                   " -f rawvideo -pix_fmt bgra " + test::shell_quote(bgra.string())));

    std::ifstream in(bgra, std::ios::binary);
    std::vector<std::uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frame_bytes = std::size_t{width} * height * 4;
    ASSERT_EQ(raw.size(), frame_bytes * count);
    std::vector<LumaImage> frames;
    std::ofstream luma_out(luma, std::ios::binary);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::span<const std::uint8_t> one(raw.data() + k * frame_bytes, frame_bytes);
        LumaImage image{luma_of_bgra(one, width, height, std::uint64_t{width} * 4), width, height};
        luma_out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
        frames.push_back(std::move(image));
    }
    luma_out.close();

    const std::string script = std::string(TAVIK_TEST_DATA_DIR) + "/point_tracker/match_template.py";
    const auto reference = test::shell_output(
        "/usr/bin/python3 " + test::shell_quote(script) + " " + test::shell_quote(luma.string()) + " " +
        std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(count) + " " +
        std::to_string(start_x) + " " + std::to_string(start_y));
    ASSERT_TRUE(reference);
    std::istringstream lines(*reference);

    auto tracker = Tracker::start(frames[0], start_x, start_y);
    ASSERT_TRUE(tracker);
    double worst_opencv = 0, worst_path = 0;
    for (std::uint32_t k = 1; k < count; ++k) {
        int cv_x = 0, cv_y = 0;
        ASSERT_TRUE(lines >> cv_x >> cv_y) << k;
        const auto point = tracker->follow(frames[k]);
        ASSERT_TRUE(point) << k;
        worst_opencv = std::max({worst_opencv, std::fabs(point->x - cv_x), std::fabs(point->y - cv_y)});
        // The overlay places the square on whole pixels, 40 px a second.
        const double path_x = start_x + std::floor(40.0 * k / 30.0);
        worst_path = std::max({worst_path, std::fabs(point->x - path_x), std::fabs(point->y - start_y)});
    }
    EXPECT_LE(worst_opencv, 1.0);
    // The square's edges are softened by the encode; the sub-pixel fit may
    // lean a little past a whole pixel, but never further with time.
    EXPECT_LE(worst_path, 1.5);
}

}  // namespace
}  // namespace tavik::point_tracker
