#include "state/editor/caption_anchor.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "timing_fixture.hpp"

namespace tavik::state::editor::testing {
namespace {

using types::caption::CaptionCue;
using types::caption::cue_anchor::LinkedToClip;

CaptionCue linked(std::uint32_t id, Time in, Time out) {
    auto cue = CaptionCue::create(Time{0, 1}, Time{0, 1}, "linked");
    cue.id = uid(id);
    cue.anchor = LinkedToClip{uid(1), in, out};
    return cue;
}

// A 1x clip at 10..20 s playing source 4..14 s, at 30 fps, with two cues
// linked to source 5..6 s and 7..8 s.
types::Sequence captioned() {
    auto v = track(kV1);
    v.clips.emplace_back(media(1, kV1, T(10), T(20), T(4), T(14)));
    auto s = sequence({v}, 30.0);
    auto doc = types::caption::CaptionDocument::create("Captions");
    doc.files[0].layers[0].cues = {linked(10, T(5), T(6)), linked(11, T(7), T(8))};
    s.caption_documents.push_back(doc);
    return s;
}

types::clip::Clip& the_clip(types::Sequence& s) { return *s.tracks[0].clips[0].get_if<types::clip::Clip>(); }

std::pair<Time, Time> range_of(const types::Sequence& s, std::size_t cue) {
    const auto& c = s.caption_documents[0].files[0].layers[0].cues[cue];
    return {c.start, c.end};
}

TEST(LinkedCaptionCues, FollowTheirClipWithOneVersionBumpPerDocument) {
    auto s = captioned();
    caption_anchor::sync_linked_caption_cues(s);
    EXPECT_EQ(range_of(s, 0), std::pair(T(11), T(12)));
    EXPECT_EQ(range_of(s, 1), std::pair(T(13), T(14)));
    EXPECT_EQ(s.caption_documents[0].document_version, 1u);

    caption_anchor::sync_linked_caption_cues(s);  // nothing moved
    EXPECT_EQ(s.caption_documents[0].document_version, 1u);

    the_clip(s).timeline_in = T(12);
    the_clip(s).timeline_out = T(22);
    caption_anchor::sync_linked_caption_cues(s);
    EXPECT_EQ(range_of(s, 0), std::pair(T(13), T(14)));
    EXPECT_EQ(range_of(s, 1), std::pair(T(15), T(16)));
    EXPECT_EQ(s.caption_documents[0].document_version, 2u);
}

TEST(LinkedCaptionCues, ClipChangesTable) {
    struct Case {
        const char* name;
        void (*change)(types::clip::Clip&);
        std::pair<Time, Time> first;
    };
    const std::pair<Time, Time> parked{Time{0, 1}, Time{0, 1}};
    const Case cases[] = {
        {"unchanged", [](types::clip::Clip&) {}, {T(11), T(12)}},
        {"speed 2 halves the length",
         [](types::clip::Clip& c) {
             c.speed = types::Static<double>{2.0};
             c.timeline_out = T(15);
         },
         {T(21, 2), T(11)}},
        {"keyframed speed 2 the same",
         [](types::clip::Clip& c) {
             c.speed = keys({{T(0), 2.0}});
             c.timeline_out = T(15);
         },
         {T(21, 2), T(11)}},
        {"reversed mirrors within the clip", [](types::clip::Clip& c) { c.reverse = true; }, {T(18), T(19)}},
        {"start trimmed past the span",
         [](types::clip::Clip& c) {
             c.timeline_in = T(25, 2);
             c.source_in = T(13, 2);
         },
         parked},
        {"disabled", [](types::clip::Clip& c) { c.is_enabled = false; }, parked},
        {"shorter than half a frame", [](types::clip::Clip& c) { c.timeline_out = T(1001, 100); }, parked},
        {"zero speed", [](types::clip::Clip& c) { c.speed = types::Static<double>{0.0}; }, parked},
        {"empty source range", [](types::clip::Clip& c) { c.source_out = c.source_in; }, parked},
    };
    for (const auto& c : cases) {
        auto s = captioned();
        c.change(the_clip(s));
        caption_anchor::sync_linked_caption_cues(s);
        EXPECT_EQ(range_of(s, 0), c.first) << c.name;
        // The anchor survives parking, so undoing the change brings the cue back.
        auto& clip = the_clip(s);
        clip = *captioned().tracks[0].clips[0].get_if<types::clip::Clip>();
        caption_anchor::sync_linked_caption_cues(s);
        EXPECT_EQ(range_of(s, 0), std::pair(T(11), T(12))) << c.name;
    }
    auto gone = captioned();
    gone.tracks[0].clips.clear();
    caption_anchor::sync_linked_caption_cues(gone);
    EXPECT_EQ(range_of(gone, 0), parked);
    EXPECT_EQ(gone.caption_documents[0].document_version, 0u);  // parked already
}

TEST(LinkedCaptionCues, AnchorForATimelineRange) {
    const auto s = captioned();
    const auto anchor = caption_anchor::anchor_for_timeline_range(s, uid(1), T(11), T(12));
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->offset_in, T(5));
    EXPECT_EQ(anchor->offset_out, T(6));
    EXPECT_EQ(anchor->clip_id, uid(1));

    // 2.5e-10 s before the clip's start is within the 1e-9 s tolerance.
    EXPECT_TRUE(caption_anchor::anchor_for_timeline_range(s, uid(1), T(39999999999, 4000000000), T(12)));
    EXPECT_FALSE(caption_anchor::anchor_for_timeline_range(s, uid(1), T(11), T(20001, 1000)));
    EXPECT_FALSE(caption_anchor::anchor_for_timeline_range(s, uid(1), T(12), T(12)));
    EXPECT_FALSE(caption_anchor::anchor_for_timeline_range(s, uid(2), T(11), T(12)));

    auto reversed = captioned();
    the_clip(reversed).reverse = true;
    const auto back = caption_anchor::anchor_for_timeline_range(reversed, uid(1), T(18), T(19));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->offset_in, T(5));
    EXPECT_EQ(back->offset_out, T(6));
}

TEST(AbsoluteCaptionCues, ShiftFromTheRipplePointOn) {
    auto s = captioned();
    auto& cues = s.caption_documents[0].files[0].layers[0].cues;
    auto at = CaptionCue::create(T(20), T(21), "at");
    auto before = CaptionCue::create(T(199, 10), T(21), "before");
    cues.push_back(at);
    cues.push_back(before);
    cues[0].start = T(25);  // a linked cue after the point is not shifted
    auto other = types::caption::CaptionDocument::create("Other");
    s.caption_documents.push_back(other);

    const auto inverse = caption_anchor::shift_absolute_cues(s, T(20), T(3));
    EXPECT_EQ(cues[0].start, T(25));
    EXPECT_EQ(cues[2].start, T(23));
    EXPECT_EQ(cues[2].end, T(24));
    EXPECT_EQ(cues[3].start, T(199, 10));
    EXPECT_EQ(s.caption_documents[0].document_version, 1u);
    EXPECT_EQ(s.caption_documents[1].document_version, 0u);
    ASSERT_EQ(inverse.size(), 1u);
    const auto& restore = std::get<commands::edit::UpdateCaptionCueRange>(inverse[0]);
    EXPECT_EQ(restore.document_id, s.caption_documents[0].id);
    EXPECT_EQ(restore.cue_id, at.id);
    EXPECT_EQ(restore.start, T(20));
    EXPECT_EQ(restore.end, T(21));
}

}  // namespace
}  // namespace tavik::state::editor::testing
