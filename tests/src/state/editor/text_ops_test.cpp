#include "state/editor/text_ops.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "src/state/editor/support/title_property.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/dispatch.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using planner_test::expect_refused;
using planner_test::message_of;
using test::editor::json_text;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::DimensionValue;
using types::Time;
using types::TrackType;
using types::clip::TextClip;
using types::clip::TextStroke;

// One video track with a media clip and a title, one caption track.
struct TextFixture {
    types::Sequence s;
    utils::Uuid video, captions, media, title, caption;
};

TextFixture text_fixture() {
    SequenceBuilder b(25);
    TextFixture f;
    f.video = b.track(TrackType::Video);
    f.captions = b.track(TrackType::Caption);
    f.media = b.media(f.video, sec(0), sec(2));
    f.title = b.text(f.video, sec(3), sec(5));
    f.caption = b.caption(f.captions, sec(0), sec(1));
    f.s = b.build();
    return f;
}

TextClip& title(TextFixture& f) {
    const auto at = find_clip(f.s, f.title);
    return *f.s.tracks[at->track].clips[at->clip].get_if<TextClip>();
}

// Applies through the editor and undoes; the undo must give the start back.
InverseList apply_and_check_undo(types::Sequence& s, const EditCommand& command) {
    const std::string before = json_text(s);
    auto r = SequenceEditor::apply(s, command);
    EXPECT_TRUE(r.has_value()) << message_of(r);
    if (!r) return {};
    types::Sequence undone = s;
    for (const auto& back : *r) EXPECT_TRUE(SequenceEditor::apply(undone, back).has_value());
    EXPECT_EQ(json_text(undone), before);
    return *r;
}

// ---- the round-trip property ------------------------------------------------

TEST(TextCommandsProperty, RefusalsChangeNothingAndInversesRestoreTheStart) {
    test::editor::TitleChainTally tally;
    for (std::uint64_t seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test::editor::run_title_chain(seed, seed % 2 == 0, 25, &test::editor::random_text_command, tally);
        if (HasFatalFailure()) return;
    }
    // Every kind was exercised both ways (the generator aims at both).
    for (const char* kind : {"AddTextClip", "SetTextContent", "SetTextStyle", "SetTextStroke", "SetTextStrokes",
                             "SetTextMotion", "SetTextShadow", "SetTextBackground", "SetTextAlign", "SetTextBoxSize",
                             "SetTextPosition", "AddColorMatte", "SetColorMatteColor", "AddAdjustmentLayer"}) {
        EXPECT_GT(tally.applied[kind], 0) << kind;
        EXPECT_GT(tally.refused[kind], 0) << kind;
    }
}

// ---- creating clips ---------------------------------------------------------

TEST(TextCommands, AddTextClipMakesADefaultTitleAfterClipsWithTheSameStart) {
    auto f = text_fixture();
    const auto id = utils::Uuid::v4();
    const auto inverse = apply_and_check_undo(f.s, ce::AddTextClip{f.video, sec(3), sec(4), "Hello", id});
    ASSERT_EQ(inverse.size(), 1u);
    EXPECT_EQ(inverse[0], EditCommand((ce::RemoveClips{{id}, false})));

    const auto& clips = f.s.tracks[0].clips;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[1].id(), f.title);  // same start: the new one lands after it, no overlap test
    const auto* t = clips[2].get_if<TextClip>();
    ASSERT_NE(t, nullptr);
    TextClip expected;
    expected.id = id;
    expected.track_id = f.video;
    expected.timeline_in = sec(3);
    expected.timeline_out = sec(4);
    expected.content = "Hello";
    expected.font_family = "Arial";
    expected.font_size = 80;
    expected.font_color = "#FFFFFF";
    expected.position = types::Static<types::Position>{{DimensionValue::percent(50), DimensionValue::percent(50)}};
    expected.scale = types::Static<types::Scale>{{DimensionValue::percent(100), DimensionValue::percent(100)}};
    expected.opacity = types::Static<double>{1.0};
    expected.rotation = types::Static<double>{0.0};
    EXPECT_EQ(*t, expected);
}

TEST(TextCommands, AddedClipsGetAFreshIdUnlessOneIsNamedAndANamedIdMustBeFree) {
    auto f = text_fixture();
    auto r = SequenceEditor::apply(f.s, ce::AddAdjustmentLayer{f.video, sec(6), sec(7), std::nullopt});
    ASSERT_TRUE(r.has_value());
    const auto id = std::get<ce::RemoveClips>((*r)[0]).clip_ids.at(0);
    EXPECT_EQ(id.version(), 4);
    EXPECT_TRUE(find_clip(f.s, id).has_value());

    expect_refused(f.s, ce::AddTextClip{f.video, sec(8), sec(9), "x", f.media}, "Clip already exists: " + f.media.to_string());
    expect_refused(f.s, ce::AddColorMatte{f.video, sec(8), sec(9), "#000", f.caption},
                   "Clip already exists: " + f.caption.to_string());
    const auto nowhere = utils::Uuid::v4();
    expect_refused(f.s, ce::AddAdjustmentLayer{nowhere, sec(8), sec(9), std::nullopt},
                   "Track not found: " + nowhere.to_string());
}

TEST(TextCommands, MattesAndAdjustmentLayersMayNotOverlapByMoreThanAMillisecond) {
    struct Case {
        double other_end;
        bool fits;
    };
    for (const auto& c : {Case{10.0005, true}, Case{10.0, true}, Case{10.01, false}}) {
        SCOPED_TRACE(c.other_end);
        SequenceBuilder b(25);
        const auto v = b.track(TrackType::Video);
        b.media(v, sec(8), sec(c.other_end));
        types::Sequence s = b.build();
        const EditCommand matte = ce::AddColorMatte{v, sec(10), sec(12), "not checked", std::nullopt};
        const EditCommand adjustment = ce::AddAdjustmentLayer{v, sec(10), sec(12), std::nullopt};
        if (c.fits) {
            types::Sequence other = s;
            apply_and_check_undo(s, matte);
            apply_and_check_undo(other, adjustment);
        } else {
            expect_refused(s, matte, "color_matte_overlap: Color matte clip would overlap an existing clip");
            expect_refused(s, adjustment, "adjustment_layer_overlap: Adjustment layer would overlap an existing clip");
        }
    }
}

TEST(TextCommands, NewMatteKeepsItsColourTextAndTheNeutralTransform) {
    auto f = text_fixture();
    ASSERT_TRUE(SequenceEditor::apply(f.s, ce::AddColorMatte{f.captions, sec(2), sec(3), "red", std::nullopt}).has_value());
    const auto* m = f.s.tracks[1].clips.back().get_if<types::clip::ColorMatteClip>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->color, "red");
    EXPECT_EQ(m->opacity, (types::AnimatableValue<double>{types::Static<double>{1.0}}));
    EXPECT_EQ(m->spatial, types::SpatialOps{});
    EXPECT_EQ(m->blend_mode, types::clip::BlendMode::Normal);
    apply_and_check_undo(f.s, ce::SetColorMatteColor{m->id, "#00ff00"});
}

// ---- lookups and kinds --------------------------------------------------------

TEST(TextCommands, EachCommandNamesItselfWhenTheClipIsOfAnotherKind) {
    auto f = text_fixture();
    const auto unknown = utils::Uuid::v4();
    const std::pair<EditCommand, std::string> cases[] = {
        {ce::SetTextContent{f.caption, "x"}, "SetTextContent only applies to text clips"},
        {ce::SetTextShadow{f.media, std::nullopt}, "SetTextShadow only applies to text clips"},
        {ce::SetTextStyle{f.caption}, "SetTextStyle only applies to text clips"},
        {ce::SetTextStrokes{f.media, {}}, "SetTextStrokes only applies to text clips"},
        {ce::SetTextBoxSize{f.media, {}, {}}, "SetTextBoxSize only applies to text clips"},
        {ce::SetTextPosition{f.media, DimensionValue::px(1), DimensionValue::px(2)},
         "SetTextPosition only applies to text/title clips"},
        {ce::SetColorMatteColor{f.title, "#fff"},
         "color_matte_required: SetColorMatteColor only applies to color matte clips"},
        {ce::SetTextAlign{unknown, types::clip::TextAlign::Left}, "Clip not found: " + unknown.to_string()},
        {ce::SetColorMatteColor{unknown, "#fff"}, "Clip not found: " + unknown.to_string()},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(message);
        expect_refused(f.s, command, message);
    }
}

// ---- outlines, shadow, plate, motion --------------------------------------------

TEST(TextCommands, PayloadChecksRunBeforeTheLookup) {
    auto f = text_fixture();
    const auto unknown = utils::Uuid::v4();
    const TextStroke good{"#fff", 4, {}};
    const std::pair<EditCommand, std::string> cases[] = {
        {ce::SetTextStroke{unknown, TextStroke{"#fff", 100.5, {}}}, "Stroke width 100.5 out of range [0, 100]"},
        {ce::SetTextStroke{unknown, TextStroke{"#fff", -1, {}}}, "Stroke width -1 out of range [0, 100]"},
        {ce::SetTextStrokes{f.title, {good, TextStroke{"#000", 120, {}}}}, "Stroke width 120 out of range [0, 100]"},
        {ce::SetTextStrokes{unknown, {TextStroke{"fff", 120, {}}}},
         "Invalid hex color: fff. Expected #RGB, #RRGGBB, or #RRGGBBAA"},
        {ce::SetTextShadow{unknown, types::clip::TextShadow{"#ggg", 0, 0, 0}},
         "Invalid hex color: #ggg. Expected #RGB, #RRGGBB, or #RRGGBBAA"},
        {ce::SetTextBackground{f.media, types::clip::TextBackground{"#ffaa", 0, 0}},
         "Invalid hex color: #ffaa. Expected #RGB, #RRGGBB, or #RRGGBBAA"},
        {ce::SetTextMotion{unknown, types::clip::TextMotion{types::clip::TextMotionStep{{}, {}, 0.0}, {}, {}}},
         "Motion length 0 must be a positive number of seconds"},
        {ce::SetTextMotion{f.title, types::clip::TextMotion{types::clip::TextMotionStep{{}, {}, 1.0}, {},
                                                            types::clip::TextMotionStep{{}, {}, -0.5}}},
         "Motion length -0.5 must be a positive number of seconds"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(message);
        expect_refused(f.s, command, message);
    }
    // Width 100 is inside the range; a step without a length passes.
    apply_and_check_undo(f.s, ce::SetTextStroke{f.title, TextStroke{"#FFAA00", 100, {}}});
    apply_and_check_undo(f.s, ce::SetTextMotion{f.title, types::clip::TextMotion{types::clip::TextMotionStep{}, {}, {}}});
}

TEST(TextCommands, StrokeListSplitsIntoTheMainOutlineAndTheExtras) {
    auto f = text_fixture();
    const TextStroke a{"#111", 1, {}}, b{"#222", 2, {}}, c{"#333", 3, {}};
    title(f).stroke = a;
    title(f).extra_strokes = {b};

    const auto inverse = apply_and_check_undo(f.s, ce::SetTextStrokes{f.title, {c, a}});
    EXPECT_EQ(std::get<ce::SetTextStrokes>(inverse.at(0)).strokes, (std::vector<TextStroke>{a, b}));
    ASSERT_TRUE(SequenceEditor::apply(f.s, ce::SetTextStrokes{f.title, {c, a}}).has_value());
    EXPECT_EQ(title(f).stroke, c);
    EXPECT_EQ(title(f).extra_strokes, std::vector<TextStroke>{a});

    ASSERT_TRUE(SequenceEditor::apply(f.s, ce::SetTextStrokes{f.title, {}}).has_value());
    EXPECT_FALSE(title(f).stroke.has_value());
    EXPECT_TRUE(title(f).extra_strokes.empty());
}

TEST(TextCommands, UndoingAStrokeListBringsBackExtrasWithoutAMainOutline) {
    auto f = text_fixture();
    const TextStroke a{"#111", 1, {}}, b{"#222", 2, {}}, c{"#333", 3, {}};
    title(f).stroke.reset();
    title(f).extra_strokes = {a, b};
    // apply_and_check_undo compares the undone sequence byte for byte.
    const auto inverse = apply_and_check_undo(f.s, ce::SetTextStrokes{f.title, {c}});
    ASSERT_EQ(inverse.size(), 2u);
    EXPECT_EQ(inverse[1], EditCommand(ce::SetTextStroke{f.title, std::nullopt}));
}

TEST(TextCommands, AMotionWithoutStepsIsStoredAsNoMotion) {
    auto f = text_fixture();
    const types::clip::TextMotion fade{types::clip::TextMotionStep{}, {}, {}};
    ASSERT_TRUE(SequenceEditor::apply(f.s, ce::SetTextMotion{f.title, fade}).has_value());
    auto r = SequenceEditor::apply(f.s, ce::SetTextMotion{f.title, types::clip::TextMotion{}});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(title(f).motion.has_value());
    EXPECT_EQ(std::get<ce::SetTextMotion>(r->at(0)).motion, fade);
}

// ---- style, box, position ------------------------------------------------------

TEST(TextCommands, StyleInverseCarriesExactlyTheFieldsGiven) {
    auto f = text_fixture();
    title(f).bold = false;
    ce::SetTextStyle bold_only{};
    bold_only.clip_id = f.title;
    bold_only.bold = true;
    const auto inverse = apply_and_check_undo(f.s, bold_only);
    ce::SetTextStyle expected{};
    expected.clip_id = f.title;
    expected.bold = false;
    EXPECT_EQ(inverse.at(0), EditCommand(expected));
}

// The command cannot say "no weight": undoing a first weight keeps it.
TEST(TextCommands, AWeightSetOnAClipWithoutOneIsLeftOutOfTheInverse) {
    auto f = text_fixture();
    ce::SetTextStyle weight{};
    weight.clip_id = f.title;
    weight.font_weight = 700;
    auto r = SequenceEditor::apply(f.s, weight);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(std::get<ce::SetTextStyle>(r->at(0)).font_weight.has_value());
    ASSERT_TRUE(SequenceEditor::apply(f.s, r->at(0)).has_value());
    EXPECT_EQ(title(f).font_weight, std::optional<std::uint16_t>(700));

    weight.font_weight = 300;  // now the old weight travels
    EXPECT_EQ(std::get<ce::SetTextStyle>(apply_and_check_undo(f.s, weight).at(0)).font_weight,
              std::optional<std::uint16_t>(700));
}

TEST(TextCommands, BoxSizeReplacesBothSidesAbsentOnesClear) {
    auto f = text_fixture();
    title(f).box_width = 640;
    title(f).box_height = 200;
    apply_and_check_undo(f.s, ce::SetTextBoxSize{f.title, {}, {}});
    ASSERT_TRUE(SequenceEditor::apply(f.s, ce::SetTextBoxSize{f.title, {}, {}}).has_value());
    EXPECT_FALSE(title(f).box_width.has_value());
    EXPECT_FALSE(title(f).box_height.has_value());
}

TEST(TextCommands, PositionBecomesStaticAndReportsTheFirstKeyframe) {
    using types::Animated;
    using types::Keyframe;
    using types::Position;
    const Position first{DimensionValue::px(10), DimensionValue::px(20)};
    const Position later{DimensionValue::px(30), DimensionValue::px(40)};
    const Position centre{DimensionValue::percent(50), DimensionValue::percent(50)};
    struct Case {
        const char* name;
        types::AnimatableValue<Position> before;
        Position reported;
    };
    const Case cases[] = {
        {"static", types::Static<Position>{later}, later},
        {"keyframed", Animated<Position>{{Keyframe<Position>{sec(0), first, {}}, Keyframe<Position>{sec(1), later, {}}}},
         first},
        {"keyframed without keyframes", Animated<Position>{}, centre},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = text_fixture();
        title(f).position = c.before;
        auto r = SequenceEditor::apply(f.s, ce::SetTextPosition{f.title, DimensionValue::percent(25), DimensionValue::px(5)});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(title(f).position,
                  (types::AnimatableValue<Position>{types::Static<Position>{{DimensionValue::percent(25), DimensionValue::px(5)}}}));
        EXPECT_EQ(r->at(0), EditCommand((ce::SetTextPosition{f.title, c.reported.x, c.reported.y})));
    }
}

TEST(TextCommands, OtherFamiliesAreAnInternalErrorHere) {
    auto f = text_fixture();
    const auto r = dispatch_text(f.s, ce::AddTextLayer{f.title, std::nullopt});
    ASSERT_FALSE(r.has_value());
    const auto* internal = r.error().as<error_kind::Internal>();
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(r.error().to_string(), "Internal error: unexpected command in dispatch_text");
}

}  // namespace
}  // namespace tavik::state::editor
