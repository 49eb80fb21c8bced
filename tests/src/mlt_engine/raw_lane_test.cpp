// Which sequence times the raw lane may serve, and the raw source it
// describes. The drafts decoded from real files are checked against ffmpeg
// in draft_decoder_real_runtime_test.cpp.

#include "mlt_engine/raw_lane.hpp"

#include <fstream>
#include <functional>

#include <tuple>

#include <gtest/gtest.h>

#include "preview/program_color_grade.hpp"
#include "support/scratch_dir.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/clip/text_clip.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::mlt_engine {
namespace {

namespace fs = std::filesystem;

types::Track track_of(std::vector<types::clip::ClipItem> clips, types::TrackType type = types::TrackType::Video) {
    types::Track track;
    track.id = utils::Uuid::v4();
    track.track_type = type;
    track.clips = std::move(clips);
    return track;
}

// Two clips back to back on one video track: A [0, 5) shows source 0..5 s,
// B [5, 12) plays source 10 s on at speed 2.
class SoleUntouchedClipTest : public ::testing::Test {
protected:
    test::ScratchDir dir_{"raw-lane"};
    types::Sequence sequence_;
    std::vector<types::MediaItem> media_;

    types::clip::Clip media_clip(std::int64_t in, std::int64_t out, std::int64_t source_in, double speed) {
        types::clip::Clip clip;
        clip.id = utils::Uuid::v4();
        clip.media_ref = media_[0].id;
        clip.timeline_in = {in, 1};
        clip.timeline_out = {out, 1};
        clip.source_in = {source_in, 1};
        clip.source_out = {source_in + static_cast<std::int64_t>(speed * static_cast<double>(out - in)), 1};
        clip.speed = types::Static<double>{speed};
        clip.opacity = types::Static<double>{1.0};
        return clip;
    }

    void SetUp() override {
        types::MediaItem media;
        media.id = utils::Uuid::v4();
        media.file_path = (dir_.path() / "clip.mov").string();
        media.file_name = "clip.mov";
        media.media_info.width = 1920;
        media.media_info.height = 1080;
        media.media_info.fps = 25;
        media.media_info.codec_video = "h264";
        media.media_info.duration = 30;
        std::ofstream(media.file_path) << "video";
        media_.push_back(media);
        sequence_.fps = 25;
        sequence_.tracks.push_back(track_of({media_clip(0, 5, 0, 1.0), media_clip(5, 12, 10, 2.0)}));
    }

    types::clip::Clip& clip(std::size_t track, std::size_t index) {
        return *sequence_.tracks[track].clips[index].get_if<types::clip::Clip>();
    }
    const types::clip::Clip* at(double t) { return sole_untouched_clip(sequence_, media_, t); }
};

TEST_F(SoleUntouchedClipTest, SpansAreHalfOpenOnTheFrameGrid) {
    EXPECT_EQ(at(4.99), &clip(0, 0));
    EXPECT_EQ(at(5.0), &clip(0, 1)) << "the out point of A belongs to B";
    EXPECT_EQ(at(0.0), &clip(0, 0));
    EXPECT_EQ(at(12.0), nullptr);
}

TEST_F(SoleUntouchedClipTest, ADissolveWindowAnswersNoneThoughOneClipCoversTheTime) {
    types::Transition dissolve;
    dissolve.duration = {1, 1};
    dissolve.alignment = types::TransitionAlign::Center;
    clip(0, 0).transition_out = dissolve;  // [4.5, 5.5)
    EXPECT_EQ(at(4.4), &clip(0, 0));
    EXPECT_EQ(at(4.8), nullptr);
    EXPECT_EQ(at(5.4), nullptr);
    EXPECT_EQ(at(5.5), &clip(0, 1));
    dissolve.alignment = types::TransitionAlign::End;  // [4, 5)
    clip(0, 0).transition_out = dissolve;
    EXPECT_EQ(at(4.5), nullptr);
    EXPECT_EQ(at(5.2), &clip(0, 1));
    // The window of an in-transition, on a hidden track, still counts.
    clip(0, 0).transition_out.reset();
    dissolve.alignment = types::TransitionAlign::Start;  // [5, 6) of B
    clip(0, 1).transition_in = dissolve;
    sequence_.tracks[0].is_visible = false;
    sequence_.tracks.push_back(track_of({media_clip(0, 12, 0, 1.0)}));
    EXPECT_EQ(at(5.5), nullptr);
    EXPECT_EQ(at(6.0), &clip(1, 0));
    // A disabled clip's transition does not.
    clip(0, 1).is_enabled = false;
    EXPECT_EQ(at(5.5), &clip(1, 0));
}

TEST_F(SoleUntouchedClipTest, WhatElseTheTracksHoldAtTheTime) {
    types::clip::TextClip title;
    title.id = utils::Uuid::v4();
    title.timeline_in = {0, 1};
    title.timeline_out = {12, 1};
    auto above = media_clip(0, 12, 0, 1.0);
    above.is_enabled = false;

    sequence_.tracks.push_back(track_of({above}));
    EXPECT_EQ(at(6.0), &clip(0, 1)) << "a disabled media clip above is ignored";
    sequence_.tracks.push_back(track_of({title}));
    EXPECT_EQ(at(6.0), nullptr) << "a text clip above blocks the lane";
    sequence_.tracks.back().is_visible = false;
    EXPECT_EQ(at(6.0), &clip(0, 1)) << "a hidden track does not";
    sequence_.tracks.back() = track_of({types::clip::ClipItem(media_clip(0, 12, 0, 1.0))}, types::TrackType::Audio);
    EXPECT_EQ(at(6.0), &clip(0, 1)) << "nor an audio track";
    sequence_.tracks.back() = track_of({types::clip::ClipItem(media_clip(0, 12, 0, 1.0))});
    EXPECT_EQ(at(6.0), nullptr) << "a second media clip blocks it";
    sequence_.tracks.pop_back();

    sequence_.active_caption_document_id = utils::Uuid::v4();
    EXPECT_EQ(at(6.0), nullptr);
}

TEST_F(SoleUntouchedClipTest, OnlyPlainSequenceColourSettingsQualify) {
    const std::vector<std::function<void(types::SequenceColorSettings&)>> spoil = {
        [](auto& c) { c.working_space = types::SdrRec709Linear{}; },
        [](auto& c) { c.display = types::ColorSpaceId("p3-d65"); },
        [](auto& c) { c.view = ""; },
        [](auto& c) { c.tone_map = types::ToneMapOp::None; },
    };
    ASSERT_NE(at(6.0), nullptr);
    for (std::size_t i = 0; i < spoil.size(); ++i) {
        sequence_.color = {};
        spoil[i](sequence_.color);
        EXPECT_EQ(at(6.0), nullptr) << i;
    }
}

TEST_F(SoleUntouchedClipTest, TheClipMustBeUntouched) {
    const std::vector<std::pair<const char*, std::function<void(types::clip::Clip&)>>> spoil = {
        {"opacity 0.99999", [](auto& c) { c.opacity = types::Static<double>{0.99999}; }},
        {"keyframed opacity", [](auto& c) { c.opacity = types::Animated<double>{}; }},
        {"disabled", [](auto& c) { c.is_enabled = false; }},
        {"reversed", [](auto& c) { c.reverse = true; }},
        {"frozen", [](auto& c) { c.freeze_frame = 1.0; }},
        {"masked", [](auto& c) { c.masks.emplace_back(); }},
        {"effect", [](auto& c) { c.effects.emplace_back(); }},
        {"rotated", [](auto& c) { c.spatial.rotation = types::Static<double>{0.0}; }},
        {"blended", [](auto& c) { c.blend_mode = types::clip::BlendMode::Multiply; }},
    };
    const types::clip::Clip original = clip(0, 1);
    clip(0, 1).opacity = types::Static<double>{0.9999995};
    EXPECT_EQ(at(6.0), &clip(0, 1)) << "opacity within a millionth of 1";
    for (const auto& [name, change] : spoil) {
        clip(0, 1) = original;
        change(clip(0, 1));
        EXPECT_EQ(at(6.0), nullptr) << name;
    }
    // Sound is not looked at.
    clip(0, 1) = original;
    clip(0, 1).audio_muted = true;
    EXPECT_EQ(at(6.0), &clip(0, 1));
}

TEST_F(SoleUntouchedClipTest, RawSourceMapsTheTimeThroughSpeedAndPlacement) {
    const auto source = raw_source_for(sequence_, media_, false, 10.0);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->path, media_[0].file_path);
    EXPECT_EQ(source->source_time_us, 20000000u) << "speed 2 from source 10 s placed at 5 s, at t = 10 s";
    EXPECT_EQ(source->fps, 25.0);
    EXPECT_EQ(source->grade, nullptr);
    {
        // The basic sliders travel with the source as the live grade.
        clip(0, 1).color_ops.brightness = types::Static<double>{20.0};
        const auto with_grade = raw_source_for(sequence_, media_, false, 10.0);
        clip(0, 1).color_ops = {};
        ASSERT_TRUE(with_grade);
        ASSERT_NE(with_grade->grade, nullptr);
        EXPECT_FLOAT_EQ(with_grade->grade->basic[1], 0.2f);
    }
    EXPECT_EQ(source->timeline_in, 5.0);
    EXPECT_EQ(source->source_in, 10.0);
    EXPECT_EQ(source->speed, 2.0);
}

TEST_F(SoleUntouchedClipTest, RawSourceRefusals) {
    const std::vector<std::pair<const char*, std::function<void()>>> spoil = {
        {"rotated display", [&] { media_[0].display_rotation_degrees = 90; }},
        {"flipped display", [&] { media_[0].display_flip_horizontal = true; }},
        {"anamorphic", [&] { media_[0].media_info.pixel_aspect_ratio = 1.5; }},
        {"keyframed speed", [&] { clip(0, 1).speed = types::Animated<double>{}; }},
        {"negative speed", [&] { clip(0, 1).speed = types::Static<double>{-1.0}; }},
        {"before the source", [&] { clip(0, 1).source_in = {-20, 1}; }},
        {"unknown media", [&] { clip(0, 1).media_ref = utils::Uuid::v4(); }},
        {"graded beyond the live grade",
         [&] { clip(0, 1).color_ops.vignette = types::Vignette{.amount = types::Static<double>{20.0}}; }},
        {"synced proxy",
         [&] {
             const fs::path synced = dir_.path() / ".tavik" / "cache" / "sync" / "clip.proxy.mov";
             fs::create_directories(synced.parent_path());
             std::ofstream(synced) << "proxy";
             media_[0].proxy_path = synced.string();
             fs::remove(media_[0].file_path);
         }},
    };
    const auto media = media_;
    const auto sequence = sequence_;
    ASSERT_TRUE(raw_source_for(sequence_, media_, false, 6.0));
    for (const auto& [name, change] : spoil) {
        media_ = media;
        sequence_ = sequence;
        std::ofstream(media_[0].file_path) << "video";
        change();
        EXPECT_FALSE(raw_source_for(sequence_, media_, false, 6.0)) << name;
    }
}

TEST(LaneGrade, DefaultOperationsNeedNoGradeAndOthersFallBackToTheGraph) {
    types::clip::Clip clip;
    const LaneGrade plain = lane_grade(clip, 1920, 1080, 1.0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, nullptr);
    // Present with neutral values is not the default, but it enables no
    // stage: the lane draws the picture as it is.
    clip.color_ops.exposure = types::Static<double>{0.0};
    for (const auto& [width, height, t] : {std::tuple{1920u, 1080u, -1.0}, std::tuple{0u, 0u, 1.0}}) {
        const LaneGrade neutral = lane_grade(clip, width, height, t);
        ASSERT_TRUE(neutral) << neutral.error();
        ASSERT_NE(*neutral, nullptr);
        EXPECT_FALSE((*neutral)->any_stage());
        EXPECT_EQ((*neutral)->basic, (std::array<float, 4>{1, 0, 1, 1}));
    }
    // A correction the live grade cannot show sends the clip through the
    // graph, with the reason.
    clip.color_ops.vignette = types::Vignette{.amount = types::Static<double>{10.0}};
    const LaneGrade refused = lane_grade(clip, 1920, 1080, 1.0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "vignette");
}

TEST_F(SoleUntouchedClipTest, TheRawDraftServicesAreTheLaneTests) {
    const auto keyframes = std::make_shared<const KeyframeIndex>(*KeyframeIndex::from_milliseconds({0, 10000, 11500}));
    const RawDraftServices services = raw_draft_services(
        [&](const std::string&) { return KeyframeLookup{KeyframeLookup::State::Ready, keyframes}; });
    const auto draft = raw_draft_for(sequence_, media_, false, services, 6.0);  // source 12 s
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->keyframe_ms, 11500u);
    sequence_.tracks.push_back(track_of({media_clip(0, 12, 0, 1.0)}));
    EXPECT_FALSE(raw_draft_for(sequence_, media_, false, services, 6.0));
}

}  // namespace
}  // namespace tavik::mlt_engine
