// The caption clip commands through the whole editor: new clips and their
// defaults, the setters and their exact inverses, splits with replayable
// ids, track styles, and refusals that change nothing.

#include "state/editor/caption_ops.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/dispatch.hpp"
#include "utils/json/json.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using planner_test::expect_round_trip;
using planner_test::message_of;
using planner_test::undo;
using test::editor::json_text;
using test::editor::other_id;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::Time;
using types::TrackType;
using types::clip::CaptionClip;

// C1 with captions at 1-3 s and 4-6 s and a title at 6-7 s; V1 with a
// media clip at 0-10 s; at 25 fps.
struct CaptionFixture {
    types::Sequence sequence;
    utils::Uuid caption_track, video_track, first, second, title, media;
};

CaptionFixture caption_fixture() {
    SequenceBuilder b(25.0);
    CaptionFixture f;
    f.video_track = b.track(TrackType::Video);
    f.caption_track = b.track(TrackType::Caption);
    f.media = b.media(f.video_track, sec(0), sec(10));
    f.first = b.caption(f.caption_track, sec(1), sec(3), "first");
    f.second = b.caption(f.caption_track, sec(4), sec(6), "second");
    f.title = b.text(f.caption_track, sec(6), sec(7));
    for (auto& clip : b.track_of(f.caption_track).clips) {
        if (auto* c = clip.get_if<CaptionClip>()) {
            c->font_size = 40;
            c->font_color = "#FFFFFFFF";
            c->stroke = types::clip::TextStroke{"#000000", 2};
        }
    }
    f.sequence = b.build();
    return f;
}

const CaptionClip& caption(const types::Sequence& s, const utils::Uuid& id) {
    for (const auto& t : s.tracks) {
        for (const auto& c : t.clips) {
            if (c.id() == id) return *c.get_if<CaptionClip>();
        }
    }
    throw std::logic_error("no such caption");
}

TEST(CaptionClipCommands, AddedClipHasTheDefaultsOnTheFrameGrid) {
    auto f = caption_fixture();
    const auto id = other_id("new");
    auto inverse = expect_round_trip(
        f.sequence, ce::AddCaptionClip{f.caption_track, Time::from_rational(1000, 1000),
                                       Time::from_rational(1010, 1000), "Hello", id});
    ASSERT_EQ(inverse.size(), 1u);
    const auto* remove = std::get_if<ce::RemoveClips>(&inverse.at(0));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->clip_ids, std::vector{id});
    EXPECT_FALSE(remove->ripple);

    const auto& c = caption(f.sequence, id);
    // 1.000-1.010 s snaps to an empty range at 25 fps, so it keeps one frame.
    EXPECT_EQ(c.timeline_in, sec(1));
    EXPECT_EQ(c.timeline_out, sec(1.04));
    EXPECT_EQ(c.content, "Hello");
    EXPECT_EQ(c.font_family, "Arial");
    EXPECT_EQ(c.font_size, 80u);
    EXPECT_EQ(c.font_color, "#FFFFFF");
    EXPECT_FALSE(c.bold || c.italic || c.underline || c.strikeout);
    EXPECT_EQ(c.typography_transform, types::clip::CaptionTypographyTransform{});
    EXPECT_EQ(c.text_align, types::clip::TextAlign::Center);
    EXPECT_EQ(c.wrap_style, types::clip::CaptionWrapStyle::EndOfLine);
    EXPECT_EQ(c.vertical_anchor, 1.0f);
    EXPECT_EQ(c.position, (types::AnimatableValue<types::Position>{types::Static<types::Position>{
                              {types::DimensionValue::percent(50), types::DimensionValue::percent(85)}}}));
    EXPECT_FALSE(c.stroke || c.shadow || c.background || c.motion || c.style_id || c.box_width ||
                 c.wrap_width_percent || c.ass_clip || c.ass_origin || c.group_id);
    EXPECT_TRUE(c.text_runs.empty() && c.extra_strokes.empty());

    // Kept in timeline order: after the caption that already starts at 1 s.
    const auto& clips = f.sequence.tracks[1].clips;
    EXPECT_EQ(clips.at(0).id(), f.first);
    EXPECT_EQ(clips.at(1).id(), id);
}

TEST(CaptionClipCommands, AddedClipWithoutAnIdGetsAFreshOne) {
    auto f = caption_fixture();
    auto a = f.sequence;
    auto b = f.sequence;
    const ce::AddCaptionClip add{f.caption_track, sec(8), sec(9), "x", std::nullopt};
    auto ra = SequenceEditor::apply(a, add);
    auto rb = SequenceEditor::apply(b, add);
    ASSERT_TRUE(ra && rb);
    EXPECT_NE(std::get<ce::RemoveClips>((*ra)[0]).clip_ids, std::get<ce::RemoveClips>((*rb)[0]).clip_ids);
}

TEST(CaptionClipCommands, RefusalsNameTheProblemAndChangeNothing) {
    auto f = caption_fixture();
    const auto stray = other_id();
    const std::string stray_id = stray.to_string();
    auto locked = f.sequence;
    locked.tracks[1].is_locked = true;
    ce::SetCaptionStyle bad_color{.clip_id = f.first, .font_color = "red"};
    ce::SetCaptionStyle color_unknown_clip{.clip_id = stray, .font_color = "red"};

    struct Case {
        const char* name;
        types::Sequence sequence;
        EditCommand command;
        std::string message;
    };
    const Case cases[] = {
        {"add on unknown track", f.sequence, ce::AddCaptionClip{stray, sec(0), sec(1), "x", std::nullopt},
         "Track not found: " + stray_id},
        {"add under a taken id", f.sequence, ce::AddCaptionClip{f.caption_track, sec(8), sec(9), "x", f.media},
         "Clip already exists: " + f.media.to_string()},
        {"add on a locked track", locked, ce::AddCaptionClip{f.caption_track, sec(8), sec(9), "x", std::nullopt},
         "track_locked: Track " + f.caption_track.to_string() + " is locked"},
        {"split on a locked track", locked, ce::SplitCaption{f.first, sec(2)},
         "track_locked: Track " + f.caption_track.to_string() + " is locked"},
        {"content of unknown clip", f.sequence, ce::SetCaptionContent{stray, "x"}, "Clip not found: " + stray_id},
        {"align of a media clip", f.sequence, ce::SetCaptionAlign{f.media, types::clip::TextAlign::Left},
         "SetCaptionAlign only applies to caption clips"},
        {"style id of a title", f.sequence, ce::SetCaptionStyleId{f.title, std::nullopt},
         "SetCaptionStyleId only applies to caption clips"},
        {"named colour", f.sequence, bad_color, "Invalid hex color: red. Expected #RGB, #RRGGBB, or #RRGGBBAA"},
        // The colour is checked before the clip is looked up.
        {"colour before lookup", f.sequence, color_unknown_clip,
         "Invalid hex color: red. Expected #RGB, #RRGGBB, or #RRGGBBAA"},
        {"stroke too wide", f.sequence, ce::SetCaptionStroke{f.first, types::clip::TextStroke{"#000", 100.5}},
         "Stroke width 100.5 out of range [0, 100]"},
        {"shadow colour", f.sequence, ce::SetCaptionShadow{f.first, types::clip::TextShadow{"#ggg", 1, 1, 1}},
         "Invalid hex color: #ggg. Expected #RGB, #RRGGBB, or #RRGGBBAA"},
        {"background colour", f.sequence, ce::SetCaptionBackground{f.first, types::clip::TextBackground{"fff", 1, 1}},
         "Invalid hex color: fff. Expected #RGB, #RRGGBB, or #RRGGBBAA"},
        {"split at the start", f.sequence, ce::SplitCaption{f.first, sec(1)},
         "Split point must be inside the caption clip"},
        {"split at the end", f.sequence, ce::SplitCaption{f.first, sec(3)},
         "Split point must be inside the caption clip"},
        {"split outside", f.sequence, ce::SplitCaption{f.first, sec(5)}, "Split point must be inside the caption clip"},
        {"split a media clip", f.sequence, ce::SplitCaption{f.media, sec(2)},
         "SplitCaption only applies to caption clips"},
        {"split unknown clip", f.sequence, ce::SplitCaption{stray, sec(2)}, "Clip not found: " + stray_id},
        {"restore onto unknown track", f.sequence,
         ce::RestoreCaptionClip{[&] {
             auto c = caption(f.sequence, f.first);
             c.track_id = stray;
             return c;
         }()},
         "Track not found: " + stray_id},
        {"track style on unknown track", f.sequence, ce::ApplyTrackStyle{stray, {}}, "Track not found: " + stray_id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = c.sequence;
        const auto before = json_text(s);
        EXPECT_EQ(message_of(SequenceEditor::apply(s, c.command)), c.message);
        EXPECT_EQ(json_text(s), before);
    }
}

TEST(CaptionClipCommands, SettersAnswerTheOldValuesAndUndoExactly) {
    auto f = caption_fixture();
    const EditCommand commands[] = {
        ce::SetCaptionContent{f.first, "changed"},
        ce::SetCaptionStyle{f.first, "Serif", 60u, "#00ff00", true, true},
        ce::SetCaptionStroke{f.first, types::clip::TextStroke{"#fff", 100}},
        ce::SetCaptionStroke{f.first, std::nullopt},
        ce::SetCaptionShadow{f.first, types::clip::TextShadow{"#00000080", 2, 3, 4}},
        ce::SetCaptionBackground{f.first, types::clip::TextBackground{"#112233", 6, 3}},
        ce::SetCaptionAlign{f.first, types::clip::TextAlign::Right},
        ce::SetCaptionStyleId{f.first, f.second},
        ce::RestoreCaptionClip{[&] {
            auto c = caption(f.sequence, f.first);
            c.id = other_id();
            c.timeline_in = sec(7);
            c.timeline_out = sec(8);
            return c;
        }()},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(ce::to_debug_string(command));
        auto s = f.sequence;
        const auto before = json_text(s);
        const auto inverse = expect_round_trip(s, command);
        ASSERT_EQ(inverse.size(), 1u);
        EXPECT_NE(json_text(s), before);
    }
}

TEST(CaptionClipCommands, StyleInverseCarriesExactlyTheGivenFields) {
    auto f = caption_fixture();
    const auto inverse = expect_round_trip(f.sequence, ce::SetCaptionStyle{.clip_id = f.first, .bold = true});
    ASSERT_EQ(inverse.size(), 1u);
    const auto& old = std::get<ce::SetCaptionStyle>(inverse.at(0));
    EXPECT_EQ(old.bold, false);
    EXPECT_FALSE(old.font_family || old.font_size || old.font_color || old.italic);
    EXPECT_TRUE(caption(f.sequence, f.first).bold);
}

TEST(CaptionClipCommands, SplitOneFrameInsideAndBack) {
    auto f = caption_fixture();
    const auto original = caption(f.sequence, f.first);
    const auto inverse = expect_round_trip(f.sequence, ce::SplitCaption{f.first, sec(1.04)});
    ASSERT_EQ(inverse.size(), 2u);
    const auto right_id = caption_split_id(f.first, sec(1.04));
    EXPECT_EQ(std::get<ce::RemoveClips>(inverse.at(0)).clip_ids, (std::vector{f.first, right_id}));
    EXPECT_EQ(std::get<ce::RestoreCaptionClip>(inverse.at(1)).caption, original);

    const auto& left = caption(f.sequence, f.first);
    const auto& right = caption(f.sequence, right_id);
    EXPECT_EQ(left.timeline_out, sec(1.04));
    EXPECT_EQ(right.timeline_in, sec(1.04));
    EXPECT_EQ(right.timeline_out, sec(3));
    EXPECT_EQ(right.content, "first");
    EXPECT_EQ(f.sequence.tracks[1].clips[1].id(), right_id);
}

TEST(CaptionClipCommands, SplitIdDependsOnlyOnTheClipAndThePoint) {
    auto f = caption_fixture();
    auto a = f.sequence;
    auto b = f.sequence;
    // 2.01 s snaps to 2.00 s at 25 fps on both copies.
    ASSERT_TRUE(SequenceEditor::apply(a, ce::SplitCaption{f.first, sec(2.01)}));
    ASSERT_TRUE(SequenceEditor::apply(b, ce::SplitCaption{f.first, sec(2)}));
    EXPECT_EQ(json_text(a), json_text(b));

    // The name: "cap-split", the numerator as 8 bytes and the denominator as
    // 4 bytes, little-endian, under the split clip's id.
    std::string name = "cap-split";
    const Time at = sec(2);
    for (int i = 0; i < 8; ++i) name += static_cast<char>((static_cast<std::uint64_t>(at.num) >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i) name += static_cast<char>((at.den >> (8 * i)) & 0xff);
    EXPECT_EQ(caption_split_id(f.first, at), utils::Uuid::v5(f.first, name));
    EXPECT_NE(caption_split_id(f.first, at), caption_split_id(f.second, at));
}

TEST(CaptionClipCommands, TrackStyleRestylesEveryCaptionAndUndoesClipByClip) {
    auto f = caption_fixture();
    types::clip::TextStyle style;
    style.id = other_id();
    style.name = "Lower third";
    style.font_family = "Mono";
    style.font_size = 30;
    style.font_color = "#FF00FF";
    style.italic = true;
    style.text_align = types::clip::TextAlign::Left;
    style.shadow = types::clip::TextShadow{"#000", 1, 1, 2};
    const auto title_before = json::to_text(f.sequence.tracks[1].clips[2]);

    const auto inverse = expect_round_trip(f.sequence, ce::ApplyTrackStyle{f.caption_track, style});
    ASSERT_EQ(inverse.size(), 12u);
    EXPECT_EQ(std::get<ce::SetCaptionStyle>(inverse.at(0)).clip_id, f.first);
    EXPECT_EQ(std::get<ce::SetCaptionStyle>(inverse.at(0)).font_size, 40u);
    EXPECT_EQ(std::get<ce::SetCaptionStyleId>(inverse.at(11)).clip_id, f.second);

    for (const auto& id : {f.first, f.second}) {
        const auto& c = caption(f.sequence, id);
        EXPECT_EQ(c.font_family, "Mono");
        EXPECT_TRUE(c.italic);
        EXPECT_EQ(c.text_align, types::clip::TextAlign::Left);
        EXPECT_FALSE(c.stroke);  // the style has none, so the clip's goes
        EXPECT_EQ(c.shadow, style.shadow);
        EXPECT_EQ(c.style_id, style.id);
        EXPECT_EQ(c.content, id == f.first ? "first" : "second");
    }
    EXPECT_EQ(json::to_text(f.sequence.tracks[1].clips[2]), title_before);

    auto empty = caption_fixture();
    auto r = SequenceEditor::apply(empty.sequence, ce::ApplyTrackStyle{empty.video_track, style});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
}

TEST(CaptionClipCommands, OtherKindsAreAnInternalError) {
    auto f = caption_fixture();
    auto r = dispatch_caption_clip(f.sequence, ce::AddCaptionDocument{"x", std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().as<error_kind::Internal>(), nullptr);
}

}  // namespace
}  // namespace tavik::state::editor
