// The active clip query: which layers show at one time, in which order,
// with transitions and the query's two errors.

#include "preview/descriptor/active_clips.hpp"

#include <gtest/gtest.h>

#include "src/preview/descriptor/clip_builders.hpp"
#include "types/media.hpp"
#include "types/project.hpp"

namespace tavik::preview::descriptor {
namespace {

using testing::secs;
using testing::track;

utils::Uuid numbered_id(int n) {
    utils::Uuid::Bytes b{};
    b[0] = 0x30;
    b[15] = static_cast<std::uint8_t>(n);
    return utils::Uuid(b);
}

types::clip::Clip whole_media_clip(int n, double in, double out) {
    types::clip::Clip c;
    c.id = numbered_id(n);
    c.media_ref = numbered_id(100);
    c.timeline_in = secs(in);
    c.timeline_out = secs(out);
    c.source_out = secs(50);
    c.speed = types::Static<double>{1.0};
    c.opacity = types::Static<double>{1.0};
    return c;
}

types::ProjectState project(std::vector<types::Track> tracks) {
    types::ProjectState p;
    types::MediaItem m;
    m.id = numbered_id(100);
    m.file_path = "/media/caf\xC3(.mov";
    m.media_info.duration = 50;
    p.media_items.push_back(m);
    types::Sequence s;
    s.id = numbered_id(1);
    s.width = 1920;
    s.height = 1080;
    s.fps = 25;
    s.tracks = std::move(tracks);
    p.sequences.push_back(std::move(s));
    return p;
}

const ActiveMediaLayer& media_at(const std::vector<ActiveClipLayer>& layers, std::size_t i) {
    return *std::get<std::unique_ptr<ActiveMediaLayer>>(layers.at(i));
}

TEST(ActiveClips, Errors) {
    const auto p = project({});
    const auto bad = find_active_clips(p, "not-a-uuid", 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, QueryError::Kind::InvalidSequenceId);
    EXPECT_TRUE(bad.error().to_string().starts_with("invalid sequence id: "));
    const std::string other = numbered_id(2).to_string();
    const auto missing = find_active_clips(p, other, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "sequence " + other + " not found");
}

// Hidden video and audio tracks add nothing but still advance z; a caption
// shows at its end, a media clip not; a muted caption track shows nothing.
TEST(ActiveClips, TracksEndsAndOrder) {
    types::clip::CaptionClip caption;
    caption.id = numbered_id(5);
    caption.timeline_in = secs(0);
    caption.timeline_out = secs(2);
    caption.content = "cap";
    auto hidden = track({whole_media_clip(2, 0, 10)});
    hidden.is_visible = false;
    auto muted = track({caption}, types::TrackType::Caption);
    muted.is_muted = true;
    const auto p = project({hidden, track({whole_media_clip(3, 0, 10)}, types::TrackType::Audio),
                            track({whole_media_clip(4, 0, 2)}), track({caption}, types::TrackType::Caption), muted});
    const auto at_end = find_active_clips(p, numbered_id(1).to_string(), 2.0);
    ASSERT_TRUE(at_end);
    ASSERT_EQ(at_end->size(), 1u);
    const auto& text = *std::get<std::unique_ptr<ActiveTextLayerItem>>(at_end->at(0));
    EXPECT_EQ(text.id, caption.id);
    const auto before = find_active_clips(p, numbered_id(1).to_string(), 1.0);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 2u);
    EXPECT_EQ(media_at(*before, 0).z_index, 2u);
    EXPECT_EQ(media_at(*before, 0).media_path, "/media/caf\xEF\xBF\xBD(.mov");
    EXPECT_DOUBLE_EQ(media_at(*before, 0).source_time_secs, 1.0);
}

// A 1 s Dissolve centred on the cut at 4 s.
TEST(ActiveClips, CentredDissolve) {
    auto a = whole_media_clip(2, 0, 4);
    a.transition_out =
        types::Transition{numbered_id(9), types::TransitionType::Dissolve, secs(1), types::TransitionAlign::Center};
    const auto p = project({track({a, whole_media_clip(3, 4, 8)})});
    const auto inside = find_active_clips(p, numbered_id(1).to_string(), 3.75);
    ASSERT_TRUE(inside);
    ASSERT_EQ(inside->size(), 2u);
    EXPECT_FLOAT_EQ(media_at(*inside, 0).opacity, 1.0f);
    EXPECT_FLOAT_EQ(media_at(*inside, 1).opacity, 0.25f);
    EXPECT_EQ(media_at(*inside, 1).transition_kind, 0u);
    // The incoming clip before its start shows its first frame.
    EXPECT_DOUBLE_EQ(media_at(*inside, 1).source_time_secs, 0.0);
    const auto after = find_active_clips(p, numbered_id(1).to_string(), 4.5);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_DOUBLE_EQ(media_at(*after, 0).source_time_secs, 0.5);
}

}  // namespace
}  // namespace tavik::preview::descriptor
