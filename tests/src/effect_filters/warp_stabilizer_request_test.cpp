#include "effect_filters/warp_stabilizer_request.hpp"

#include <bit>
#include <functional>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler {
namespace {

namespace tl = mlt::timeline;

const utils::Uuid kClip = *utils::Uuid::parse("00000000-0000-4000-8000-00000000000c");
const utils::Uuid kEffect = *utils::Uuid::parse("00000000-0000-4000-8000-00000000000e");
const utils::Uuid kSequence = *utils::Uuid::parse("00000000-0000-4000-8000-00000000000f");

types::MediaItem media_item() {
    types::MediaItem media;
    media.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000aa");
    media.file_path = "/media/shot.mov";
    // Stored 3840 × 2160 and shown portrait.
    media.media_info.width = 2160;
    media.media_info.height = 3840;
    media.media_info.fps = 29.97;
    media.media_info.duration = 12.5;
    media.display_rotation_degrees = 90;
    media.display_flip_horizontal = true;
    return media;
}

ClipMediaBlock clip_block(const types::MediaItem& media) {
    return {.sequence_id = kSequence,
            .media = &media,
            .source_in = 12,
            .clip_frames = 300,
            .source_frame_offset = 0.25,
            .playback_rate = 1.5,
            .playback_points = std::nullopt,
            .freeze_frame = std::nullopt,
            .source_display_width = 1920,
            .source_display_height = 1080,
            .sequence_display_width = 1920,
            .sequence_display_height = 1080,
            .fps_num = 30000,
            .fps_den = 1001};
}

TEST(WarpStabilizerRequest, FillsEveryFieldWithFloatsAsBits) {
    const types::MediaItem media = media_item();
    ClipMediaBlock clip = clip_block(media);
    clip.playback_points = std::vector<tl::AutomationPoint>{{0, 1.0, 1}, {30, 2.0, 0}};
    clip.freeze_frame = 3.5;
    auto request = warp_stabilizer_request(kClip, kEffect, 2, 50.0, 10, 200, clip, "clip c");
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(request->algorithm_version, 3u);
    EXPECT_EQ(request->sequence_id, kSequence);
    EXPECT_EQ(request->clip_id, kClip);
    EXPECT_EQ(request->effect_id, kEffect);
    EXPECT_EQ(request->media_id, media.id);
    EXPECT_EQ(request->source_path, "/media/shot.mov");
    // The analysis turns the stored frame itself: the request carries the stored size.
    EXPECT_EQ(request->source_width, 3840u);
    EXPECT_EQ(request->source_height, 2160u);
    EXPECT_EQ(request->source_fps_bits, std::bit_cast<std::uint64_t>(29.97));
    EXPECT_EQ(request->source_duration_bits, std::bit_cast<std::uint64_t>(12.5));
    EXPECT_EQ(request->display_rotation_degrees, 90u);
    EXPECT_TRUE(request->display_flip_horizontal);
    EXPECT_EQ(request->sequence_width, 1920u);
    EXPECT_EQ(request->sequence_height, 1080u);
    EXPECT_EQ(request->fps_num, 30000u);
    EXPECT_EQ(request->fps_den, 1001u);
    EXPECT_EQ(request->source_in, 12u);
    EXPECT_EQ(request->source_frame_offset_bits, std::bit_cast<std::uint64_t>(0.25));
    EXPECT_EQ(request->clip_duration, 300u);
    EXPECT_EQ(request->playback_rate_bits, std::bit_cast<std::uint64_t>(1.5));
    ASSERT_EQ(request->playback_points.size(), 2u);
    EXPECT_EQ(request->playback_points[1].value, 2.0);
    EXPECT_EQ(request->playback_points[1].frame, 30u);
    EXPECT_EQ(request->playback_points[1].interpolation, 0u);
    EXPECT_EQ(request->freeze_frame_bits, std::bit_cast<std::uint64_t>(3.5));
    EXPECT_EQ(request->effect_start, 10u);
    EXPECT_EQ(request->effect_duration, 200u);
    EXPECT_EQ(request->method, 2u);
    EXPECT_EQ(request->smoothness_bits, std::bit_cast<std::uint64_t>(50.0));
}

TEST(WarpStabilizerRequest, NegativeZeroKeysLikeZero) {
    const types::MediaItem media = media_item();
    ClipMediaBlock plus = clip_block(media);
    plus.source_frame_offset = 0.0;
    plus.freeze_frame = 0.0;
    plus.playback_points = std::vector<tl::AutomationPoint>{{0, 0.0, 1}};
    ClipMediaBlock minus = plus;
    minus.source_frame_offset = -0.0;
    minus.freeze_frame = -0.0;
    minus.playback_points = std::vector<tl::AutomationPoint>{{0, -0.0, 1}};
    auto a = warp_stabilizer_request(kClip, kEffect, 0, 0.0, 0, 300, plus, "c");
    auto b = warp_stabilizer_request(kClip, kEffect, 0, -0.0, 0, 300, minus, "c");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(std::hash<warp_stabilizer::WarpStabilizerAnalysisRequest>{}(*a),
              std::hash<warp_stabilizer::WarpStabilizerAnalysisRequest>{}(*b));
    EXPECT_EQ(a->smoothness_bits, 0u);
    EXPECT_FALSE(std::signbit(b->playback_points[0].value));
    // Without a ramp or a freeze the fields stay empty.
    auto plain = warp_stabilizer_request(kClip, kEffect, 0, 10.0, 0, 300, clip_block(media), "c");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->playback_points.empty());
    EXPECT_FALSE(plain->freeze_frame_bits);
}

TEST(WarpStabilizerRequest, TheSourceMustBeShownAtTheSequenceSize) {
    const types::MediaItem media = media_item();
    ClipMediaBlock clip = clip_block(media);
    clip.sequence_display_width = 1080;
    clip.sequence_display_height = 1920;
    auto request = warp_stabilizer_request(kClip, kEffect, 0, 10.0, 0, 300, clip, "c9");
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message(),
              "Dozu Zivedideru parameters are invalid (c9): source display dimensions 1920x1080 must match sequence "
              "display dimensions 1080x1920");
}

TEST(WarpStabilizerRequest, ParametersAreCheckedFirst) {
    const types::MediaItem media = media_item();
    ClipMediaBlock clip = clip_block(media);
    clip.sequence_display_width = 1;  // would fail too, but later
    for (const auto& [method, smoothness] : {std::pair{0u, 101.0}, std::pair{9u, 10.0}}) {
        auto request = warp_stabilizer_request(kClip, kEffect, method, smoothness, 0, 300, clip, "c9");
        ASSERT_FALSE(request);
        EXPECT_TRUE(request.error().is<compile_error_kind::InvalidWarpStabilizer>());
        EXPECT_EQ(request.error().message().find("source display"), std::string::npos) << request.error().message();
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
