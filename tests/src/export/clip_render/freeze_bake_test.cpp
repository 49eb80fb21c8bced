// What a range render keeps of the sequence and with which settings: the
// range clamped to the sequence, at least one frame of the clip covered,
// and the fixed H.264 / AAC settings at the sequence's size and rate.

#include "export/clip_render/freeze_bake.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/one_clip_sequence.hpp"

namespace tavik::commands::timeline_clip_render {
namespace {

namespace ex = types::export_;

ex::SequenceSnapshot snapshot() {
    ex::SequenceSnapshot s;
    // One clip at [2, 5) in a 25 fps sequence that ends with it.
    s.sequence = test::one_clip_sequence({.media = utils::Uuid::v4(), .width = 320, .height = 180, .fps = 25,
                                          .start = 2, .length = 3});
    s.sequences = {s.sequence};
    return s;
}

const utils::Uuid kClip = test::OneClip{}.clip;

TEST(FreezeBake, RangeModeClampsTheRangeAndNeedsOneFrameOfTheClip) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double start, end;
        bool accepted;
        double kept_start = 0, kept_end = 0;
    };
    const Case cases[] = {
        {0, 10, true, 0, 5},      // cut at the sequence end
        {-3, 4, true, 0, 4},      // clamped to 0
        {1, 2.04, true, 1, 2.04}, // exactly one frame of the clip
        {1, 2.03, false},         // less than a frame
        {5, 8, false},            // after the clip
        {nan, 4, false},
        {1, inf, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " .. " << c.end);
        auto frozen = freeze_bake(snapshot(), kClip, SecondsRange{c.start, c.end});
        if (!c.accepted) {
            ASSERT_FALSE(frozen);
            EXPECT_EQ(frozen.error().to_string(),
                      TavikError::edit_rejected("The requested range does not cover this clip").to_string());
            continue;
        }
        ASSERT_TRUE(frozen) << frozen.error().to_string();
        const auto* custom = std::get_if<ex::range::Custom>(&frozen->settings.range);
        ASSERT_NE(custom, nullptr);
        EXPECT_DOUBLE_EQ(custom->start_secs, c.kept_start);
        EXPECT_DOUBLE_EQ(custom->end_secs, c.kept_end);
        EXPECT_EQ(frozen->snapshot.sequence.tracks.front().clips.size(), 1u);  // the whole sequence is kept
    }
}

TEST(FreezeBake, RangeModeFindsOnlyMediaClipsOfTheSequence) {
    auto frozen = freeze_bake(snapshot(), utils::Uuid::v4(), SecondsRange{0, 5});
    ASSERT_FALSE(frozen);
    EXPECT_EQ(frozen.error().to_string(),
              TavikError::edit_rejected("Selected timeline video no longer exists").to_string());
}

TEST(FreezeBake, SettingsAreH264AndAacAtTheSequencesSizeAndRate) {
    auto frozen = freeze_bake(snapshot(), kClip, SecondsRange{0, 5});
    ASSERT_TRUE(frozen);
    const ex::ExportSettings& s = frozen->settings;
    EXPECT_EQ(s.width, 320u);
    EXPECT_EQ(s.height, 180u);
    EXPECT_EQ(s.fps, 25);
    EXPECT_EQ(s.video_codec, ex::VideoCodec::H264);
    EXPECT_EQ(s.quality_mode, ex::QualityMode::Crf);
    EXPECT_EQ(s.crf, 18);
    EXPECT_EQ(s.video_bitrate_kbps, 15000u);
    EXPECT_EQ(s.audio_codec, ex::AudioCodec::Aac);
    EXPECT_EQ(s.audio_bitrate_kbps, 320u);
    EXPECT_FALSE(s.preset);
    EXPECT_EQ(s.subtitles, ex::ExportCaptionConfig{});
    EXPECT_EQ(s.scaling, ex::ExportScalingConfig{});
    EXPECT_EQ(s.loudness, ex::ExportLoudnessConfig{});
    EXPECT_TRUE(s.validate()) << s.validate().error();
}

TEST(FreezeBake, TheSequenceEndIsTheLatestItemEnd) {
    EXPECT_EQ(sequence_end_secs(types::Sequence{}), 0);
    EXPECT_EQ(sequence_end_secs(snapshot().sequence), 5);
}

}  // namespace
}  // namespace tavik::commands::timeline_clip_render
