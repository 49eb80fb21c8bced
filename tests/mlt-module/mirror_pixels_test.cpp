#include "mirror_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace tavik::module::test {
namespace {

std::vector<uint8_t> pattern(int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 9 + 3);
            p[1] = static_cast<uint8_t>(y * 7 + 5);
            p[2] = static_cast<uint8_t>((x * 13 + y * 29) % 256);
            p[3] = 255;
        }
    }
    return out;
}

TEST(MirrorPixels, RightAnglesCopyWholePixels) {
    // One row A B C D E: 0 degrees gives A B C B A, 180 gives E D C D E.
    const std::vector<uint8_t> row = pattern(5, 1);
    auto reds = [](const std::vector<uint8_t>& image) {
        std::vector<int> out;
        for (size_t i = 0; i < image.size(); i += 4) out.push_back(image[i]);
        return out;
    };
    const std::vector<int> r = reds(row);
    struct Case {
        double angle;
        std::vector<int> expected;
    };
    const Case cases[] = {{0, {r[0], r[1], r[2], r[1], r[0]}},
                          {360, {r[0], r[1], r[2], r[1], r[0]}},
                          {180, {r[4], r[3], r[2], r[3], r[4]}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> out = row;
        const tavik_mirror_parameters block{c.angle};
        ASSERT_EQ(tavik_mirror_rgba(out.data(), 5, 1, 20, &block, 1.0), 0);
        EXPECT_EQ(reds(out), c.expected) << c.angle;
    }
    // 90 degrees: the bottom half from the top; 270: the top from the bottom.
    const std::vector<uint8_t> column = pattern(2, 4);
    std::vector<uint8_t> down = column;
    std::vector<uint8_t> up = column;
    const tavik_mirror_parameters quarter{90};
    const tavik_mirror_parameters three_quarters{270};
    ASSERT_EQ(tavik_mirror_rgba(down.data(), 2, 4, 8, &quarter, 1.0), 0);
    ASSERT_EQ(tavik_mirror_rgba(up.data(), 2, 4, 8, &three_quarters, 1.0), 0);
    EXPECT_EQ(std::vector<uint8_t>(down.begin() + 24, down.end()), std::vector<uint8_t>(column.begin(), column.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(up.begin(), up.begin() + 8), std::vector<uint8_t>(column.begin() + 24, column.end()));
    EXPECT_EQ(tavik_mirror_geometry(5, 1, &quarter, nullptr, nullptr, 1.0), 2);
}

TEST(MirrorPixels, DiagonalReflectsAcrossTheAntiDiagonal) {
    const int n = 17;
    const std::vector<uint8_t> source = pattern(n, n);
    std::vector<uint8_t> out = source;
    const tavik_mirror_parameters block{45};
    ASSERT_EQ(tavik_mirror_rgba(out.data(), n, n, n * 4, &block, 1.0), 0);
    std::vector<tavik_mirror_row> rows(n);
    double steps[2];
    ASSERT_EQ(tavik_mirror_geometry(n, n, &block, rows.data(), steps, 1.0), 0);
    for (int y = 0; y < n; ++y) {
        // x + y > n - 1; pixels on the line may fall either side of it by
        // rounding, and reflect onto themselves.
        EXPECT_GE(rows[y].first, n - 1 - y) << y;
        EXPECT_LE(rows[y].first, n - y) << y;
        EXPECT_EQ(rows[y].end, n);
        for (int x = 0; x < n; ++x) {
            const uint8_t* got = &out[(y * n + x) * 4];
            const bool positive = x + y > n - 1;
            const int sx = positive ? n - 1 - y : x;
            const int sy = positive ? n - 1 - x : y;
            const uint8_t* want = &source[(sy * n + sx) * 4];
            for (int k = 0; k < 4; ++k) ASSERT_LE(std::abs(got[k] - want[k]), 1) << x << "," << y;
            if (x >= rows[y].first) {
                EXPECT_NEAR(rows[y].origin_x + steps[0] * x, sx, 1e-9);
                EXPECT_NEAR(rows[y].origin_y + steps[1] * x, sy, 1e-9);
            }
        }
    }
}

// In-place rewriting must not depend on which rows go first: the band copy
// holds everything the positive side still reads.
TEST(MirrorPixels, RowOrderDoesNotMatterAndDepthsAgree) {
    const int w = 31;
    const int h = 23;
    for (double angle : {17.0, 100.0, 222.5, 301.0}) {
        const tavik_mirror_parameters block{angle};
        std::vector<uint8_t> forward = pattern(w, h);
        std::vector<uint8_t> backward = forward;
        std::vector<uint16_t> wide(forward.size());
        for (size_t i = 0; i < forward.size(); ++i) wide[i] = static_cast<uint16_t>(forward[i] * 257);
        ASSERT_EQ(tavik_mirror_rgba(forward.data(), w, h, w * 4, &block, 1.3), 0);
        tavik_mirror_context* context = tavik_mirror_context_new(backward.data(), w, h, w * 4, 0, &block, 1.3);
        ASSERT_NE(context, nullptr);
        EXPECT_GT(tavik_mirror_context_retained_bytes(context), uint64_t(h) * 12);
        for (int y = h - 1; y >= 0; --y) ASSERT_EQ(tavik_mirror_process_rows(context, backward.data(), w * 4, y, 1), 0);
        EXPECT_EQ(tavik_mirror_process_rows(context, backward.data(), w * 8, 0, 1), 1);
        tavik_mirror_context_free(context);
        EXPECT_EQ(forward, backward) << angle;
        ASSERT_EQ(tavik_mirror_rgba64(wide.data(), w, h, w * 8, &block, 1.3), 0);
        for (size_t i = 0; i < forward.size(); ++i) {
            ASSERT_LE(std::abs(forward[i] - (wide[i] + 128) / 257), 1) << angle << " " << i;
        }
    }
    const tavik_mirror_parameters bad{360.5};
    EXPECT_EQ(tavik_mirror_validate(&bad, 1.0), 1);
    const tavik_mirror_parameters good{10};
    EXPECT_EQ(tavik_mirror_validate(&good, 0.0), 1);
    EXPECT_EQ(tavik_mirror_geometry(4, 4, &bad, nullptr, nullptr, 1.0), -1);
}

} // namespace
} // namespace tavik::module::test
