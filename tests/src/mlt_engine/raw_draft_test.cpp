#include "mlt_engine/raw_draft.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::mlt_engine {
namespace {

namespace fs = std::filesystem;

class RawDraftTest : public ::testing::Test {
protected:
    test::ScratchDir dir_{"raw-draft"};
    types::Sequence sequence_;
    types::clip::Clip clip_;
    std::vector<types::MediaItem> media_;
    std::shared_ptr<const KeyframeIndex> keyframes_ =
        std::make_shared<const KeyframeIndex>(*KeyframeIndex::from_milliseconds({0, 9000, 11500, 14000}));
    KeyframeLookup::State index_state_ = KeyframeLookup::State::Ready;
    std::vector<double> graded_at_;

    void SetUp() override {
        sequence_.fps = 25;
        // Speed 2 from source 10 s at timeline 5 s.
        clip_.media_ref = utils::Uuid::v4();
        clip_.timeline_in = {5, 1};
        clip_.timeline_out = {10, 1};
        clip_.source_in = {10, 1};
        clip_.source_out = {20, 1};
        clip_.speed = types::Static<double>{2.0};
        types::MediaItem media;
        media.id = clip_.media_ref;
        media.file_path = (dir_.path() / "clip.mov").string();
        media.file_name = "clip.mov";
        media.media_info.width = 1920;
        media.media_info.height = 1080;
        media.media_info.codec_video = "h264";
        media.media_info.duration = 30;
        media_.push_back(media);
        std::ofstream(media.file_path) << "video";
    }

    RawDraftServices services() {
        return {
            [this](const types::Sequence&, std::span<const types::MediaItem>, double) { return &clip_; },
            [this](const std::string& path) {
                EXPECT_EQ(path, media_[0].file_path);
                return KeyframeLookup{index_state_, index_state_ == KeyframeLookup::State::Ready ? keyframes_ : nullptr};
            },
            [this](const types::clip::Clip&, std::uint32_t w, std::uint32_t h, double at)
                -> std::expected<std::shared_ptr<const preview::ProgramColorGrade>, std::string> {
                EXPECT_EQ(w, 1920u);
                EXPECT_EQ(h, 1080u);
                graded_at_.push_back(at);
                return nullptr;
            },
        };
    }
    std::optional<RawDraft> at(double t, bool every_proxy_counts = false) {
        return raw_draft_for(sequence_, media_, every_proxy_counts, services(), t);
    }
};

TEST_F(RawDraftTest, MapsTimelineTimeToTheKeyframeBeforeIt) {
    const auto draft = at(6.0);  // source 12 s: keyframe 11.5 s
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->file_path, media_[0].file_path);
    EXPECT_EQ(draft->keyframe_ms, 11500u);
    EXPECT_DOUBLE_EQ(draft->keyframe_time, 5.75);
    EXPECT_EQ(graded_at_, (std::vector<double>{0.75}));
}

TEST_F(RawDraftTest, KeyframeBeforeTheSourceInGivesNoDraft) {
    EXPECT_FALSE(at(5.2)) << "source 10.4 s: the keyframe at 9 s is before the clip's first frame";
}

TEST_F(RawDraftTest, MediaThatDoesNotLookLikeTheProgram) {
    const std::vector<std::function<void(types::MediaItem&)>> spoil = {
        [](types::MediaItem& m) { m.display_rotation_degrees = 90; },
        [](types::MediaItem& m) { m.display_flip_horizontal = true; },
        [](types::MediaItem& m) { m.is_offline = true; },
        [](types::MediaItem& m) { m.media_info.pixel_aspect_ratio = 1.1; },
        [](types::MediaItem& m) { m.media_info.width = 0; },
        [](types::MediaItem& m) {
            m.file_path = m.file_path + ".png";
            m.file_name = "still.png";
            m.media_info.codec_video = "png";
            m.media_info.duration = 0;
        },
        [](types::MediaItem& m) { m.color.source = types::ColorSpace{types::ColorPrimaries::Bt2020}; },
        [](types::MediaItem& m) {
            m.color.source = types::ColorSpace{};
            m.color.source->hdr = types::HdrMetadata{};
        },
    };
    ASSERT_TRUE(at(6.0));
    const auto original = media_[0];
    for (std::size_t i = 0; i < spoil.size(); ++i) {
        media_[0] = original;
        spoil[i](media_[0]);
        EXPECT_FALSE(at(6.0)) << i;
    }
    // The interpretation wins over what probing found.
    media_[0] = original;
    media_[0].color.source = types::ColorSpace{types::ColorPrimaries::Bt2020};
    media_[0].color.interpretation = types::ColorSpace{};
    EXPECT_TRUE(at(6.0));
}

TEST_F(RawDraftTest, SpeedAndIndexConditions) {
    clip_.speed = types::Static<double>{0.0};
    EXPECT_FALSE(at(6.0));
    clip_.speed = types::Static<double>{2.0};
    index_state_ = KeyframeLookup::State::Building;
    EXPECT_FALSE(at(6.0)) << "no draft until the index is built";
    index_state_ = KeyframeLookup::State::Ready;
    EXPECT_FALSE(raw_draft_for(sequence_, media_, false, RawDraftServices{}, 6.0));
    auto no_clip = services();
    no_clip.sole_untouched_clip = [](auto&&...) -> const types::clip::Clip* { return nullptr; };
    EXPECT_FALSE(raw_draft_for(sequence_, media_, false, no_clip, 6.0));
    auto failing_grade = services();
    failing_grade.lane_grade = [](auto&&...) -> std::expected<std::shared_ptr<const preview::ProgramColorGrade>, std::string> {
        return std::unexpected(std::string("curves"));
    };
    EXPECT_FALSE(raw_draft_for(sequence_, media_, false, failing_grade, 6.0));
}

TEST_F(RawDraftTest, SyncedProxyInUseGivesNoDraft) {
    // A synced proxy is current only while the source is missing here.
    const fs::path synced = dir_.path() / ".tavik" / "cache" / "sync" / "clip.proxy.mov";
    fs::create_directories(synced.parent_path());
    std::ofstream(synced) << "proxy";
    media_[0].proxy_path = synced.string();
    fs::remove(media_[0].file_path);
    EXPECT_FALSE(at(6.0)) << "a synced proxy is in use";
    EXPECT_FALSE(at(6.0, true));
}

TEST(ClipCoversTime, BoundsSnapToTheFrameGrid) {
    types::clip::Clip clip;
    clip.timeline_in = {1, 1};
    clip.timeline_out = {2, 1};
    EXPECT_TRUE(clip_covers_time(clip, 25, 1.0));
    EXPECT_TRUE(clip_covers_time(clip, 25, 1.99));
    EXPECT_FALSE(clip_covers_time(clip, 25, 2.0));
    EXPECT_FALSE(clip_covers_time(clip, 25, 0.99));
    // Out at 2.01 s snaps to frame 50 (2.0 s): t in that frame is not covered.
    clip.timeline_out = {201, 100};
    EXPECT_FALSE(clip_covers_time(clip, 25, 2.005));
    // In at 0.99 s snaps up to 1.0 s.
    clip.timeline_in = {99, 100};
    EXPECT_FALSE(clip_covers_time(clip, 25, 0.995));
    clip.is_enabled = false;
    EXPECT_FALSE(clip_covers_time(clip, 25, 1.5));
    types::clip::ColorMatteClip matte;
    matte.timeline_in = {0, 1};
    matte.timeline_out = {1, 1};
    EXPECT_TRUE(clip_covers_time(types::clip::ClipItem(matte), 25, 0.5));
}

}  // namespace
}  // namespace tavik::mlt_engine
