#include "transition_pixels.hpp"
#include "mlt-module/support/mlt_env.hpp"
#include "pixel_formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr int kW = 96;
constexpr int kH = 64;

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two still pictures as rgba, and the frames ffmpeg's xfade makes of them
// at progress 0, 0.25, 0.5 and 0.75.
struct Stills {
    std::filesystem::path a_png = make_png("testsrc2=size=96x64", "mix_a");
    std::filesystem::path b_png = make_png("smptebars=size=96x64,hue=h=60", "mix_b");
    RgbaImage a = raw_of(a_png);
    RgbaImage b = raw_of(b_png);

    static RgbaImage raw_of(const std::filesystem::path& png) {
        const auto raw = scratch_dir() / (png.stem().string() + ".rgba");
        run_command("ffmpeg -nostdin -loglevel error -y -i '" + png.string() +
                    "' -pix_fmt rgba -f rawvideo '" + raw.string() + "'");
        return {kW, kH, read_file(raw)};
    }

    std::vector<RgbaImage> xfade(const std::string& transition) const {
        const auto raw = scratch_dir() / ("xfade_" + transition + ".rgba");
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -loop 1 -framerate 4 -t 3 -i '" + a_png.string() +
            "' -loop 1 -framerate 4 -t 3 -i '" + b_png.string() +
            "' -filter_complex '[0]format=gbrp[a];[1]format=gbrp[b];[a][b]xfade=transition=" + transition +
            ":duration=1:offset=0,format=rgba' -frames:v 4 -f rawvideo '" + raw.string() + "'";
        EXPECT_EQ(run_command(command).status, 0) << command;
        const std::vector<uint8_t> bytes = read_file(raw);
        std::vector<RgbaImage> frames;
        const size_t frame_bytes = static_cast<size_t>(kW) * kH * 4;
        for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
            frames.push_back({kW, kH, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + frame_bytes)});
        }
        return frames;
    }
};

RgbaImage mix8(const Stills& s, int kind, double p) {
    RgbaImage out = s.a;
    if (tavik_transition_kind_is_spatial(kind) != 0) {
        tavik_transition_spatial_rgba(out.pixels.data(), s.a.pixels.data(), s.b.pixels.data(), kW, kH, kW * 4, kW * 4,
                                      kW * 4, p, 0, kH, kind);
    } else {
        tavik_transition_rgba(out.pixels.data(), s.b.pixels.data(), kW, kH, kW * 4, kW * 4, 0, kH, p, kind);
    }
    return out;
}

TEST(TransitionKinds, MatchFfmpegXfade) {
    const Stills stills;
    ASSERT_EQ(stills.a.pixels.size(), static_cast<size_t>(kW * kH * 4));
    ASSERT_EQ(stills.b.pixels.size(), static_cast<size_t>(kW * kH * 4));
    const std::pair<int, const char*> peers[] = {
        {1, "wipeleft"},    {2, "wiperight"},   {3, "wipeup"},      {4, "wipedown"},   {5, "circleopen"},
        {6, "circleclose"}, {7, "radial"},      {8, "fadeblack"},   {9, "fadewhite"},  {11, "slideleft"},
        {12, "slideright"}, {13, "slideup"},    {14, "slidedown"},  {23, "squeezev"},  {24, "squeezeh"},
        {25, "zoomin"},     {27, "pixelize"},   {37, "fade"},
    };
    for (const auto& [kind, name] : peers) {
        const std::vector<RgbaImage> frames = stills.xfade(name);
        ASSERT_EQ(frames.size(), 4u) << name;
        for (int step = 1; step <= 3; ++step) {
            const double p = step / 4.0;
            EXPECT_GE(psnr_rgb(mix8(stills, kind, p), frames[step]), 35.0) << name << " at p = " << p;
        }
    }
}

// The 16-bit kernels agree with the 8-bit ones on widened pictures.
TEST(TransitionKinds, SixteenBitFollowsEightBit) {
    const Stills stills;
    std::vector<uint16_t> a16(stills.a.pixels.size());
    std::vector<uint16_t> b16(stills.b.pixels.size());
    for (size_t i = 0; i < a16.size(); ++i) {
        a16[i] = widen8(stills.a.pixels[i]);
        b16[i] = widen8(stills.b.pixels[i]);
    }
    for (int kind = 1; kind <= 38; ++kind) {
        for (double p : {0.3, 0.6}) {
            const RgbaImage eight = mix8(stills, kind, p);
            std::vector<uint16_t> out = a16;
            const int status = tavik_transition_kind_is_spatial(kind) != 0
                                   ? tavik_transition_spatial_rgba64(out.data(), a16.data(), b16.data(), kW, kH,
                                                                     kW * 8, kW * 8, kW * 8, p, 0, kH, kind)
                                   : tavik_transition_rgba64(out.data(), b16.data(), kW, kH, kW * 8, kW * 8, 0, kH,
                                                             p, kind);
            ASSERT_EQ(status, 0) << kind;
            int worst = 0;
            for (size_t i = 0; i < out.size(); ++i) {
                worst = std::max(worst, std::abs(int{narrow16(out[i])} - int{eight.pixels[i]}));
            }
            // Blur sums round per tap set; everything else within a code.
            EXPECT_LE(worst, kind == 33 ? 2 : 1) << "kind " << kind << " p " << p;
        }
    }
}

TEST(TransitionKinds, EndpointsGiveAOrB) {
    const Stills stills;
    for (int kind = 1; kind <= 38; ++kind) {
        const RgbaImage start = mix8(stills, kind, 0.0);
        EXPECT_LE(max_rgb_difference(start, stills.a), kind == 32 ? 1 : 0) << "kind " << kind;
        if (tavik_transition_kind_is_spatial(kind) != 0) {
            EXPECT_EQ(mix8(stills, kind, 1.0).pixels, stills.b.pixels) << "kind " << kind;
        }
    }
    // Opaque B over A by coverage 1.
    for (int kind : {1, 5, 7, 28, 31, 35, 38}) {
        EXPECT_EQ(max_rgb_difference(mix8(stills, kind, 1.0), stills.b), 0) << "kind " << kind;
    }
}

// One pixel of each kind by the drawing rules.
struct Pixel {
    uint8_t r, g, b, a;
};

Pixel mix_one(int kind, Pixel a, Pixel b, double p, int x, int y, int w, int h) {
    std::vector<uint8_t> pa(static_cast<size_t>(w) * h * 4);
    std::vector<uint8_t> pb(pa.size());
    for (size_t i = 0; i < pa.size(); i += 4) {
        pa[i] = a.r, pa[i + 1] = a.g, pa[i + 2] = a.b, pa[i + 3] = a.a;
        pb[i] = b.r, pb[i + 1] = b.g, pb[i + 2] = b.b, pb[i + 3] = b.a;
    }
    EXPECT_EQ(tavik_transition_rgba(pa.data(), pb.data(), w, h, w * 4, w * 4, 0, h, p, kind), 0);
    const uint8_t* o = pa.data() + (static_cast<size_t>(y) * w + x) * 4;
    return {o[0], o[1], o[2], o[3]};
}

TEST(TransitionKinds, FormulasAtSamplePixels) {
    const Pixel grey{100, 150, 200, 255};
    const Pixel black{0, 0, 0, 255};
    const Pixel white{255, 255, 255, 255};
    const Pixel half_b{40, 80, 120, 128};

    // Luma fade at p = 1 keeps black pixels of A; others are covered.
    EXPECT_EQ(mix_one(10, black, white, 1.0, 0, 0, 2, 2).r, 0);
    EXPECT_EQ(mix_one(10, grey, white, 1.0, 0, 0, 2, 2).r, 255);
    // Linear dissolve weights B by its alpha: c = 0.5 * 128/255.
    {
        const double c = 0.5 * 128.0 / 255.0;
        const Pixel o = mix_one(37, grey, half_b, 0.5, 0, 0, 1, 1);
        EXPECT_EQ(o.r, static_cast<int>(std::floor(((1 - c) * 100 + c * 40) + 0.5)));
        EXPECT_EQ(o.a, 255);
    }
    // Additive dissolve: A + 2p B below the middle, clamped.
    EXPECT_EQ(mix_one(34, grey, grey, 0.25, 0, 0, 1, 1).r, 150);
    EXPECT_EQ(mix_one(34, grey, grey, 0.25, 0, 0, 1, 1).b, 255);
    // Dips: A fades towards the colour over the first fifth, B arrives from
    // it over the rest.
    for (const int kind : {8, 9}) {
        const double w = kind == 9 ? 1.0 : 0.0;
        for (const double p : {0.1, 0.5}) {
            const double q = 1 - p;
            const auto smooth = [](double t) {
                t = std::clamp(t, 0.0, 1.0);
                return t * t * (3 - 2 * t);
            };
            const double m = smooth((q - 0.8) / 0.2);
            const double hh = smooth((q - 0.2) / 0.8);
            const double a = 150 / 255.0;
            const double b = 80 / 255.0;
            const double v = q * (a * m + w * (1 - m)) + p * (w * hh + b * (1 - hh));
            EXPECT_EQ(mix_one(kind, grey, half_b, p, 0, 0, 1, 1).g, static_cast<int>(std::floor(v * 255 + 0.5)))
                << kind << " " << p;
            EXPECT_EQ(mix_one(kind, grey, half_b, p, 0, 0, 1, 1).a, 255) << "alpha is the larger";
        }
    }
    // Film dissolve mixes in gamma 2.4 light.
    {
        const double v = std::pow(0.5 * std::pow(1.0, 2.4) + 0.5 * 0.0, 1.0 / 2.4);
        EXPECT_EQ(mix_one(32, white, black, 0.5, 0, 0, 1, 1).r, static_cast<int>(std::floor(v * 255 + 0.5)));
    }
    // Split: a picture one pixel wide splits at column 0.
    EXPECT_EQ(mix_one(29, black, white, 0.01, 0, 0, 1, 4).r, 255);
    // Clock wipe at a quarter: the upper right quadrant only.
    EXPECT_EQ(mix_one(28, black, white, 0.25, 30, 2, 40, 40).r, 255);
    EXPECT_EQ(mix_one(28, black, white, 0.25, 30, 30, 40, 40).r, 0);
    EXPECT_EQ(mix_one(28, black, white, 0.25, 2, 2, 40, 40).r, 0);
    // Page turn with one row uses a bulge of 1: the soft edge sits at
    // q W + sin(pi p) 0.08 W.
    {
        const double p = 0.5;
        const int w = 100;
        const double s = 1.5;
        const double edge = 0.5 * w + std::sin(M_PI * p) * 0.08 * w;
        const int x = 60;
        double t = std::clamp((x - (edge - s)) / (2 * s), 0.0, 1.0);
        t = t * t * (3 - 2 * t);
        EXPECT_EQ(mix_one(35, black, white, p, x, 0, w, 1).r, static_cast<int>(std::floor(t * 255 + 0.5)));
    }
    // Radial: the angle is measured from straight down, horizontal first;
    // just left of straight up it is near -pi, so late coverage stays soft.
    {
        const double p = 0.9999;
        double t = std::atan2(19.0 - 20.0, 0.0 - 20.0) - 7.853981634 * ((1 - p) - 0.5);
        t = std::clamp(t, 0.0, 1.0);
        const double coverage = t * t * (3 - 2 * t);
        EXPECT_LT(coverage, 0.95);
        EXPECT_EQ(mix_one(7, black, white, p, 19, 0, 40, 40).r, static_cast<int>(std::floor(coverage * 255 + 0.5)));
        EXPECT_EQ(mix_one(7, black, white, 1.0, 19, 0, 40, 40).r, 255);
    }
}

TEST(TransitionKinds, DissolveGridCoverage) {
    // Full HD: whole pixels only. Half size: each pixel averages 2x2 cells.
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const double full = geometric_coverage(38, x, y, 1920, 1080, 0.4);
            EXPECT_TRUE(full == 0.0 || full == 1.0);
            const double half = geometric_coverage(38, x, y, 960, 540, 0.4);
            EXPECT_DOUBLE_EQ(half * 4, std::round(half * 4));
            double cells = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    cells += geometric_coverage(38, 2 * x + dx, 2 * y + dy, 1920, 1080, 0.4);
                }
            }
            EXPECT_DOUBLE_EQ(half, cells / 4);
        }
    }
}

TEST(TransitionKinds, SpatialSamples) {
    struct Case {
        int kind;
        int x, y;
        double p;
        TransitionSample expected;
    };
    // 100 x 50 at p = 0.25: shift = 75 columns or 37 rows.
    const Case cases[] = {
        {15, 80, 10, 0.25, {80, 10, 5, 10, 1.0}},  // cover left: B at x - 75
        {15, 10, 10, 0.25, {10, 10, 10, 10, 0.0}}, // outside: A where it is
        {19, 80, 10, 0.25, {80, 10, 80, 10, 1.0}}, // reveal left: B underneath
        {19, 10, 10, 0.25, {35, 10, 10, 10, 0.0}}, // A moved left by 25
        {22, 5, 10, 0.25, {5, 10, 5, 10, 1.0}},    // reveal down: y + 37 inside
        {22, 5, 20, 0.25, {5, 7, 5, 20, 0.0}},     // outside: A wraps
        {26, 30, 15, 0.5, {10, 5, 30, 15, 0.0}},   // zoom out: A shrunk in the middle
        {26, 10, 25, 0.5, {10, 25, 10, 25, 1.0}},
    };
    for (const Case& c : cases) {
        const TransitionSample s = select_sample(c.kind, c.x, c.y, 100, 50, c.p);
        EXPECT_EQ(s.a_x, c.expected.a_x) << c.kind << " at " << c.x << "," << c.y;
        EXPECT_EQ(s.a_y, c.expected.a_y) << c.kind;
        EXPECT_EQ(s.b_x, c.expected.b_x) << c.kind;
        EXPECT_EQ(s.b_y, c.expected.b_y) << c.kind;
        EXPECT_DOUBLE_EQ(s.g, c.expected.g) << c.kind;
    }
    EXPECT_EQ(tavik_transition_blur_radius(400, 300, 0.5), 3);
    EXPECT_EQ(tavik_transition_blur_radius(100, 50, 0.0), 0);
    EXPECT_EQ(tavik_transition_blur_radius(1, 1, 0.5), 1);
}

TEST(TransitionKinds, YuyvCoverageAndSpatial) {
    // Two YUYV pictures 5 pixels wide (an incomplete last group).
    constexpr int w = 5;
    constexpr int h = 2;
    std::vector<uint8_t> a(w * 2 * h);
    std::vector<uint8_t> b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint8_t>(10 + i);
        b[i] = static_cast<uint8_t>(200 + i);
    }
    // Wipe right at p = 0.5: columns 0..2 covered (x <= 2.5).
    std::vector<uint8_t> mixed = a;
    std::vector<uint8_t> alpha(w * h, 0);
    ASSERT_EQ(tavik_transition_yuv422(mixed.data(), b.data(), alpha.data(), nullptr, w, h, w * 2, w * 2, 0.5, w, 0,
                                      h, 2),
              0);
    for (int x = 0; x < w; ++x) {
        const bool covered = x <= 2;
        EXPECT_EQ(mixed[x * 2], covered ? b[x * 2] : a[x * 2]) << x;
        EXPECT_EQ(alpha[x], covered ? 255 : 0) << x;
    }
    // A spatial kind at p = 1 is exactly B, and no alpha plane is needed.
    std::vector<uint8_t> out(a.size());
    ASSERT_EQ(tavik_transition_spatial_yuv422(out.data(), a.data(), b.data(), nullptr, nullptr, nullptr, w, h, 1.0,
                                              w * 2, w * 2, w * 2, w, 0, h, 11),
              0);
    EXPECT_EQ(out, b);
    // Kinds outside a kernel's family are refused without touching pixels.
    mixed = a;
    EXPECT_EQ(tavik_transition_yuv422(mixed.data(), b.data(), nullptr, nullptr, w, h, w * 2, w * 2, 0.5, w, 0, h, 8),
              1);
    EXPECT_EQ(mixed, a);
    EXPECT_EQ(tavik_transition_rgba(nullptr, b.data(), 1, 1, 4, 4, 0, 1, 0.5, 1), 1);
    EXPECT_EQ(tavik_transition_rgba(mixed.data(), b.data(), 1, 1, 4, 4, 0, 1, NAN, 1), 1);
    EXPECT_EQ(tavik_transition_rgba(mixed.data(), b.data(), 1, 1, 4, 4, 0, 1, 0.5, 11), 1);
}

} // namespace
} // namespace tavik::module::test

namespace tavik::module::test {
namespace {

// Large pictures (above 65536 pixels) take the tabulated and fixed-point
// dissolves; single rows take the plain mix. Both must give the same codes
// for every pair: the first 256 rows have an opaque B throughout, the rows
// below have translucent pixels in B.
TEST(TransitionKinds, FastDissolvesEqualThePlainMix) {
    constexpr int w = 256;
    constexpr int h = 264;
    std::vector<uint8_t> a(w * h * 4);
    std::vector<uint8_t> b(a.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* pa = &a[(y * w + x) * 4];
            uint8_t* pb = &b[(y * w + x) * 4];
            const auto code = static_cast<uint8_t>(y % 256);
            pa[0] = pa[1] = static_cast<uint8_t>(x);
            pa[2] = static_cast<uint8_t>(255 - code);
            pa[3] = code;
            pb[0] = pb[1] = pb[2] = code;
            pb[3] = (y >= 256 && x % 7 == 0) ? 200 : 255;
        }
    }
    for (int kind : {32, 37}) {
        for (double p : {0.5, 0.3, 1.0 / 3.0, 0.77, 0.0, 1.0}) {
            std::vector<uint8_t> whole = a;
            ASSERT_EQ(tavik_transition_rgba(whole.data(), b.data(), w, h, w * 4, w * 4, 0, h, p, kind), 0);
            std::vector<uint8_t> rows = a;
            for (int y = 0; y < h; ++y) {
                ASSERT_EQ(tavik_transition_rgba(rows.data() + y * w * 4, b.data() + y * w * 4, w, 1, w * 4, w * 4, y,
                                                h, p, kind),
                          0);
            }
            EXPECT_EQ(whole, rows) << "kind " << kind << " p " << p;
        }
    }
}

} // namespace
} // namespace tavik::module::test

namespace tavik::module::test {
namespace {

TEST(TransitionGpuParams, AxesAndConstantsFollowTheCpuGeometry) {
    constexpr int w = 40;
    constexpr int h = 24;
    std::vector<float> axes(static_cast<size_t>(std::max(w, h)) * 8, -7.0f);
    tavik_transition_gpu_params params{};
    const auto column = [&](int x) { return &axes[static_cast<size_t>(x) * 4]; };
    const auto row = [&](int y) { return &axes[(static_cast<size_t>(std::max(w, h)) + y) * 4]; };

    // A wipe's columns carry its coverage; rows stay at weight one.
    ASSERT_EQ(tavik_transition_gpu_prepare(2, w, h, &params, axes.data(), 0.5), 0);
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(column(x)[3], static_cast<float>(geometric_coverage(2, x, 0, w, h, 0.5))) << x;
    }
    EXPECT_EQ(row(3)[3], 1.0f);
    EXPECT_EQ(params.endpoint, 0u);

    // A spatial kind's texels are its samples through the middle row and column.
    for (int kind : {11, 14, 23, 26, 36}) {
        ASSERT_EQ(tavik_transition_gpu_prepare(kind, w, h, &params, axes.data(), 0.3), 0) << kind;
        for (int x = 0; x < w; x += 7) {
            const TransitionSample s = select_sample(kind, x, h / 2, w, h, 0.3);
            EXPECT_EQ(column(x)[0], static_cast<float>(s.a_x)) << kind;
            EXPECT_EQ(column(x)[1], static_cast<float>(s.b_x)) << kind;
            EXPECT_EQ(column(x)[2], static_cast<float>(s.g)) << kind;
        }
        EXPECT_EQ(params.share_axis, kind == 14 ? 1u : (kind == 26 ? 2u : 0u)) << kind;
    }

    ASSERT_EQ(tavik_transition_gpu_prepare(10, w, h, &params, axes.data(), 0.5), 0);
    EXPECT_EQ(params.integer, 385u) << "the smallest sum above half of 768";
    ASSERT_EQ(tavik_transition_gpu_prepare(10, w, h, &params, axes.data(), 0.0), 0);
    EXPECT_EQ(params.integer, 766u) << "nothing is covered at the start";
    EXPECT_EQ(params.endpoint, 1u);
    ASSERT_EQ(tavik_transition_gpu_prepare(33, w, h, &params, axes.data(), 0.5), 0);
    EXPECT_EQ(params.integer, static_cast<uint32_t>(tavik_transition_blur_radius(w, h, 0.5)));
    ASSERT_EQ(tavik_transition_gpu_prepare(38, w, h, &params, axes.data(), 1.0), 0);
    EXPECT_EQ(params.integer, 16777216u);
    EXPECT_EQ(params.endpoint, 2u);

    EXPECT_EQ(tavik_transition_gpu_prepare(39, w, h, &params, axes.data(), 0.5), 1);
    EXPECT_EQ(tavik_transition_gpu_prepare(1, 16385, h, &params, axes.data(), 0.5), 1);
    EXPECT_EQ(tavik_transition_gpu_prepare(1, w, h, &params, axes.data(), NAN), 1);
    EXPECT_EQ(tavik_transition_gpu_prepare(1, w, h, nullptr, axes.data(), 0.5), 1);
    EXPECT_EQ(tavik_transition_spatial_axes(5, w, h, axes.data(), 0.5), -1);
}

} // namespace
} // namespace tavik::module::test
