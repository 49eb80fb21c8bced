#include "tavik-mlt/src/timeline/owned_compositor.hpp"

#include <gtest/gtest.h>

#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;
using owned_compositor::encode_video_mask_frame;
using owned_compositor::motion_channels;
using owned_compositor::video_transform_requires_owned_compositor;

TEST(OwnedCompositor, OnlySpatialControlsRequireIt) {
    VideoTransformSpec t = identity_transform();
    t.translate_x = 0.3;
    t.scale_y = 2;
    t.anchor_x = 0.1;
    EXPECT_FALSE(video_transform_requires_owned_compositor(t));
    t.rotation_degrees = 1e-16;
    EXPECT_FALSE(video_transform_requires_owned_compositor(t));
    t.rotation_degrees = 0.001;
    EXPECT_TRUE(video_transform_requires_owned_compositor(t));

    t = identity_transform();
    t.blend_mode = 1;
    EXPECT_TRUE(video_transform_requires_owned_compositor(t));
    t = identity_transform();
    t.mask_frames = {{0, {VideoMaskSpec{MaskEllipse{0.5, 0.5, 0.1, 0.1}, 1, 0, 0, 0, false}}}};
    EXPECT_TRUE(video_transform_requires_owned_compositor(t));
    t = identity_transform();
    VideoTransformPoint p;
    p.crop_width = 0.9;
    t.points = {VideoTransformPoint{}, p};
    EXPECT_TRUE(video_transform_requires_owned_compositor(t));
}

TEST(OwnedCompositor, IdentityAllowsTheNearTolerance) {
    VideoTransformValues v;
    v.anchor_x = 0.5000000000000001;
    EXPECT_TRUE(transform_values_are_identity(v));
    v.anchor_x = 0.5001;
    EXPECT_FALSE(transform_values_are_identity(v));
    VideoTransformSpec t = identity_transform();
    t.blend_mode = 7;
    EXPECT_TRUE(adjustment_transform_is_blend_only(t));
    t.points = {VideoTransformPoint{}};
    t.points[0].scale_x = 2;
    EXPECT_FALSE(adjustment_transform_is_blend_only(t));
}

TEST(OwnedCompositor, MaskFramesEncodeWithSeventeenDecimals) {
    const VideoMaskFrameSpec rectangle{
        12, {VideoMaskSpec{MaskRectangle{0.25, 0.25, 0.5, 0.5}, 1, 0, 0, 0, false}}};
    EXPECT_EQ(encode_video_mask_frame(rectangle),
              "12|1,0,0,1.00000000000000000,0.00000000000000000,0.00000000000000000,"
              "0.25000000000000000,0.25000000000000000,0.50000000000000000,0.50000000000000000,0");
    const VideoMaskFrameSpec polygon{
        3, {VideoMaskSpec{MaskPolygon{{{0, 0}, {1, 0}, {0.5, 1}}}, 0.5, 2, -1, 2, true}}};
    EXPECT_EQ(encode_video_mask_frame(polygon),
              "3|2,1,2,0.50000000000000000,2.00000000000000000,-1.00000000000000000,"
              "0.00000000000000000,0.00000000000000000,0.00000000000000000,0.00000000000000000,3,"
              "0.00000000000000000,0.00000000000000000,1.00000000000000000,0.00000000000000000,"
              "0.50000000000000000,1.00000000000000000");
    EXPECT_EQ(encode_video_mask_frame({7, {}}), "7");
}

TEST(OwnedCompositor, MotionChannelsFollowPointsOrTheStaticValues) {
    VideoTransformSpec t = identity_transform(1000, 500);
    t.translate_x = 0.25;
    auto channels = motion_channels(t, std::nullopt);
    ASSERT_EQ(channels.size(), 11u);
    EXPECT_STREQ(channels[0].name, "translate_x");
    EXPECT_STREQ(channels[10].name, "crop_height");
    EXPECT_EQ(channels[0].curve, curve({{0, 0.25, 1}}));

    // A pixel crop fixes the window channels at every point.
    VideoTransformPoint a;
    VideoTransformPoint b;
    b.frame = 20;
    b.scale_x = 2;
    t.points = {a, b};
    channels = motion_channels(t, CropSpec{1000, 500, 100, 300, 50, 0});
    EXPECT_EQ(channels[2].curve, curve({{0, 1, 1}, {20, 2, 1}}));
    EXPECT_EQ(channels[7].curve, curve({{0, 0.1, 1}, {20, 0.1, 1}}));
    EXPECT_EQ(channels[8].curve, curve({{0, 0.1, 1}, {20, 0.1, 1}}));
    EXPECT_EQ(channels[9].curve, curve({{0, 0.6, 1}, {20, 0.6, 1}}));
    EXPECT_EQ(channels[10].curve, curve({{0, 0.9, 1}, {20, 0.9, 1}}));
}

}  // namespace
}  // namespace tavik::mlt::timeline
