// Camera words from scan pictures: the said texts of the three kinds, a
// zoom and a pan made by resampling a detailed picture, a change that no
// zoom and pan explains, and the shots too short or too flat for words.

#include "agent/tools/shot_camera.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tavik::commands::agent_tools::shot_camera {
namespace {

constexpr std::uint32_t kW = 96;
constexpr std::uint32_t kH = 54;

// A smooth but detailed pattern, defined everywhere so it can be sampled
// at any zoom and shift.
double pattern(double x, double y) {
    return 128 + 60 * std::sin(x * 0.35) * std::cos(y * 0.29) + 50 * std::sin((x + 2 * y) * 0.13);
}

std::string picture(double zoom, double pan_x, double pan_y) {
    // The last picture of the mapping: content at p of the first lies at
    // c + zoom (p - c) + pan, so the last picture at q shows the first at
    // c + (q - c - pan) / zoom.
    std::string out(std::size_t(kW) * kH, '\0');
    const double cx = (kW - 1) / 2.0;
    const double cy = (kH - 1) / 2.0;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            const double u = cx + (x - cx - pan_x * kW) / zoom;
            const double v = cy + (y - cy - pan_y * kH) / zoom;
            out[std::size_t(y) * kW + x] = static_cast<char>(std::lround(std::clamp(pattern(u, v), 0.0, 255.0)));
        }
    }
    return out;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(CameraMove, SaysEachKind) {
    EXPECT_EQ(CameraMove{CameraMove::Still{}}.said(), "holds still: no zoom or pan");
    EXPECT_EQ(CameraMove{CameraMove::Complex{}}.said(),
              "moves, but not as one zoom or pan: an orbit, a turn or people crossing");
    const std::pair<CameraMove::Move, const char*> moves[] = {
        {{1, -0.1, 0}, "pans right 10% of the width"},
        {{1.12, 0, 0}, "pushes in 12%"},
        {{0.9, 0, 0.05}, "pulls out 10% and tilts up 5% of the height"},
        {{1.04, 0, 0}, "pushes in 4%"},
        {{1, 0.08, -0.04}, "pans left 8% of the width and tilts down 4% of the height"},
    };
    for (const auto& [move, text] : moves) EXPECT_EQ(CameraMove{move}.said(), text);
}

TEST(CameraMove, MeasuresZoomsAndPansOfTheWholePicture) {
    const std::string first = picture(1, 0, 0);
    const auto still = camera_move(bytes(first), bytes(first), kW, kH);
    EXPECT_TRUE(std::holds_alternative<CameraMove::Still>(still.kind));

    struct Case {
        Mapping made;
        const char* said;
    };
    const Case cases[] = {
        {{1.12, 0, 0}, "pushes in 12%"},
        {{1, -0.1, 0}, "pans right 10% of the width"},
        {{0.9, 0, 0.05}, "pulls out 10% and tilts up 5% of the height"},
        {{1.03, 0.01, 0}, "holds still: no zoom or pan"},
    };
    for (const Case& c : cases) {
        const std::string last = picture(c.made.zoom, c.made.pan_x, c.made.pan_y);
        EXPECT_EQ(camera_move(bytes(first), bytes(last), kW, kH).said(), c.said);
    }

    // Another picture altogether: no zoom and pan brings it close.
    std::string other(first.size(), '\0');
    for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<char>((i * 7919) % 251);
    EXPECT_TRUE(std::holds_alternative<CameraMove::Complex>(camera_move(bytes(first), bytes(other), kW, kH).kind));
}

TEST(CameraMove, CostRefusesMappingsThatLeaveTheFrame) {
    const std::string first = picture(1, 0, 0);
    EXPECT_DOUBLE_EQ(*cost(bytes(first), bytes(first), kW, kH, Mapping{}), 0.0);
    EXPECT_FALSE(cost(bytes(first), bytes(first), kW, kH, Mapping{1, 0.6, 0}));
    EXPECT_TRUE(cost(bytes(first), bytes(first), kW, kH, Mapping{1, 0.4, 0}));
    const std::string flat(first.size(), '\x80');
    EXPECT_DOUBLE_EQ(detail(bytes(flat), kW, kH), 0.0);
    EXPECT_GT(detail(bytes(first), kW, kH), 2.0);
}

TEST(ShotCamera, NeedsThreeSamplesAndDetail) {
    look_shots::Scan scan;
    scan.width = kW;
    scan.height = kH;
    for (int i = 0; i < 10; ++i) scan.luma.push_back(picture(1 + 0.0125 * i, 0, 0));
    scan.scores.assign(10, 1);
    const auto pushed = shot_camera(scan, 0, 1.0);  // samples 0 … 9
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->said(), "pushes in 11%");
    EXPECT_FALSE(shot_camera(scan, 0, 0.2));  // samples 0 and 1
    EXPECT_TRUE(shot_camera(scan, 0, 0.3));
    EXPECT_FALSE(shot_camera(scan, 0, 0));
    look_shots::Scan flat = scan;
    for (auto& frame : flat.luma) frame.assign(frame.size(), '\x40');
    EXPECT_FALSE(shot_camera(flat, 0, 1.0));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::shot_camera
