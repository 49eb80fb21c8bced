// Camera moves sampled on whole frames: the refusals in their order, where
// the keys fall, and what each kind does to the pose.

#include "previz_camera_path/camera_path.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tavik::previz_camera_path {
namespace {

const CameraPose kPose{{0, 1.6, 5}, {0, 1.6, 0}, 35};

std::vector<CameraKey> keys_of(std::string_view kind, std::optional<double> degrees = std::nullopt, double in = 0,
                               double out = 2, double fps = 24, CameraPose pose = kPose) {
    auto keys = camera_path(kind, pose, degrees, in, out, fps);
    EXPECT_TRUE(keys) << kind << ": " << (keys ? "" : keys.error());
    return keys ? *keys : std::vector<CameraKey>{};
}

void expect_whole_frames(const std::vector<CameraKey>& keys, double fps) {
    for (const CameraKey& k : keys) {
        const double frame = k.t * fps;
        EXPECT_NEAR(frame, std::round(frame), 1e-6) << k.t;
    }
}

TEST(CameraPath, Refusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::string kind;
        std::optional<double> degrees;
        double in, out, fps;
        CameraPose pose;
        const char* error;
    };
    CameraPose nan_pose = kPose;
    nan_pose.target[1] = nan;
    CameraPose near = kPose;
    near.target = {0, 1.6, 4.995};
    CameraPose above = kPose;
    above.target = {0.005, 0, 5};
    CameraPose wide = kPose;
    const Case cases[] = {
        {"unknown", "spin", {}, 0, 2, 24, kPose, "Unknown camera preset"},
        {"handheld is not a path", "handheld", {}, 0, 2, 24, kPose, "Unknown camera preset"},
        {"turn 0", "pan", 0.0, 0, 2, 24, kPose, "A turn is -720 to 720 degrees and not 0"},
        {"turn 721", "orbit", 721.0, 0, 2, 24, kPose, "A turn is -720 to 720 degrees and not 0"},
        {"turn NaN", "tilt", nan, 0, 2, 24, kPose, "A turn is -720 to 720 degrees and not 0"},
        {"turn on a dolly", "dolly-in", 10.0, 0, 2, 24, kPose,
         "Only an orbit, a pan, a tilt or a whip pan turns by degrees"},
        {"turn before clock", "crane", 10.0, 0, 0, 0, nan_pose,
         "Only an orbit, a pan, a tilt or a whip pan turns by degrees"},
        {"fps 0", "crane", {}, 0, 2, 0, kPose, "Invalid camera preset clock or pose"},
        {"fps 241", "crane", {}, 0, 2, 241, kPose, "Invalid camera preset clock or pose"},
        {"out at in", "crane", {}, 1, 1, 24, kPose, "Invalid camera preset clock or pose"},
        {"in -1", "crane", {}, -1, 2, 24, kPose, "Invalid camera preset clock or pose"},
        {"frame counter", "crane", {}, 0, 17895698, 240, kPose, "Invalid camera preset clock or pose"},
        {"NaN pose", "crane", {}, 0, 2, 24, nan_pose, "Invalid camera preset clock or pose"},
        {"one frame", "crane", {}, 0, 1.0 / 24, 24, kPose, "Camera motion needs at least two shot frames"},
        {"5 mm away", "crane", {}, 0, 2, 24, near, "Camera must stand away from its target"},
        {"orbit from straight above", "orbit", {}, 0, 2, 24, above, "Camera must stand away from its target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = camera_path(c.kind, c.pose, c.degrees, c.in, c.out, c.fps);
        ASSERT_FALSE(keys);
        EXPECT_EQ(keys.error(), c.error);
    }
    for (double focal : {3.0, 1201.0}) {
        wide.focal = focal;
        EXPECT_EQ(camera_path("crane", wide, {}, 0, 2, 24).error(), "Invalid camera preset clock or pose");
    }
    EXPECT_TRUE(camera_path("pan", above, {}, 0, 2, 24));
}

TEST(CameraPath, KeysFallOnWholeFrames) {
    const auto two = keys_of("crane");
    ASSERT_EQ(two.size(), 48u);
    for (std::size_t i = 0; i < two.size(); ++i) EXPECT_EQ(two[i].t, i / 24.0);
    EXPECT_DOUBLE_EQ(two.back().position[1], 1.6 + 2.0);  // the full move
    EXPECT_EQ(two.front().position, kPose.position);

    const auto twenty = keys_of("crane", {}, 0, 20, 24);
    ASSERT_EQ(twenty.size(), 241u);
    EXPECT_EQ(twenty.back().t * 24, 479);
    expect_whole_frames(twenty, 24);
    for (std::size_t i = 1; i < twenty.size(); ++i) EXPECT_GT(twenty[i].t, twenty[i - 1].t);

    const double ntsc = 24000.0 / 1001.0;
    const auto film = keys_of("pan", {}, 0, 20, ntsc);
    ASSERT_EQ(film.size(), 241u);
    EXPECT_NEAR(film.back().t * ntsc, 479, 1e-6);
    expect_whole_frames(film, ntsc);

    // A camera that starts between frames takes the next whole frame.
    const auto late = keys_of("crane", {}, 0.01, 2, 24);
    EXPECT_EQ(late.front().t, 1 / 24.0);
    EXPECT_EQ(late.size(), 47u);
}

TEST(CameraPath, WhatEachKindMoves) {
    // Orbit: a full turn comes back where it started.
    const auto orbit = keys_of("orbit");
    EXPECT_NEAR(orbit.back().position[0], kPose.position[0], 1e-9);
    EXPECT_NEAR(orbit.back().position[2], kPose.position[2], 1e-9);
    EXPECT_EQ(orbit.back().target, kPose.target);
    // Pan: the target turns about the camera; -45 turns the other way.
    const auto left = keys_of("pan", 45.0).back();
    const auto right = keys_of("pan", -45.0).back();
    EXPECT_NEAR(left.target[0], -right.target[0], 1e-9);
    EXPECT_NEAR(left.target[0], -5 * std::sin(M_PI / 4), 1e-9);
    EXPECT_EQ(left.position, kPose.position);
    EXPECT_DOUBLE_EQ(keys_of("pan").back().target[2], 5 - 5 * std::cos(M_PI / 3));
    // Tilt raises the line of sight by the turn.
    const auto tilt = keys_of("tilt").back();
    EXPECT_NEAR(tilt.target[1], 1.6 + 5 * std::sin(M_PI / 6), 1e-9);
    // Dollies move 35% of the way along the line of sight.
    EXPECT_NEAR(keys_of("dolly-in").back().position[2], 5 - 0.35 * 5, 1e-9);
    EXPECT_NEAR(keys_of("dolly-out").back().position[2], 5 + 0.35 * 5, 1e-9);
    // Zooms and their caps.
    CameraPose long_lens = kPose;
    long_lens.focal = 800;
    EXPECT_EQ(keys_of("zoom-in", {}, 0, 2, 24, long_lens).back().focal, 1200);
    CameraPose short_lens = kPose;
    short_lens.focal = 6;
    EXPECT_EQ(keys_of("zoom-out", {}, 0, 2, 24, short_lens).back().focal, 4);
    const auto dz = keys_of("dolly-zoom").back();
    EXPECT_NEAR(dz.position[2], 10, 1e-9);
    EXPECT_NEAR(dz.focal, 70, 1e-9);
    // Crash zoom: three times the focal length 0.35 s after the first frame,
    // held to the end; nothing before the first key moves.
    for (const CameraKey& k : keys_of("crash-zoom")) {
        if (k.t >= 0.35) EXPECT_NEAR(k.focal, 105, 1e-9) << k.t;
        if (k.t > 0 && k.t < 0.35) EXPECT_LT(k.focal, 105) << k.t;
    }
    // Whip pan: holds, then turns in the last 0.3 s.
    const auto whip = keys_of("whip-pan");
    for (const CameraKey& k : whip) {
        if (k.t < 47.0 / 24 - 0.3) EXPECT_EQ(k.target, kPose.target) << k.t;
    }
    EXPECT_NEAR(whip.back().target[0], -5, 1e-9);
}

}  // namespace
}  // namespace tavik::previz_camera_path
