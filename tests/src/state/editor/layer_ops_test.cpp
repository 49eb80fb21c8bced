#include "state/editor/layer_ops.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/random_title.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "src/state/editor/support/title_property.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/dispatch.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using planner_test::expect_refused;
using planner_test::message_of;
using test::editor::FixedTitleMeasure;
using test::editor::json_text;
using test::editor::ScopedTitleMeasure;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::DimensionValue;
using types::TrackType;
using types::clip::ResponsivePin;
using types::clip::ResponsivePinReference;
using types::clip::ShapeLayer;
using types::clip::TextClip;
using types::clip::TextLayer;
using types::clip::TitleLayer;

// A title with layers A, B, C (text, shape, text) and a media clip.
struct LayerFixture {
    types::Sequence s;
    utils::Uuid title, media, a, b, c;
};

TextLayer text_layer(const utils::Uuid& id, std::string name) {
    TextLayer l;
    l.id = id;
    l.name = std::move(name);
    l.content = "words";
    l.font_family = "Sans";
    l.font_size = 40;
    l.font_color = "#FFFFFF";
    l.position = types::Static<types::Position>{{DimensionValue::px(100), DimensionValue::px(50)}};
    l.opacity = types::Static<double>{1.0};
    l.scale = types::Static<types::Scale>{{DimensionValue::percent(100), DimensionValue::percent(100)}};
    l.rotation = types::Static<double>{0.0};
    return l;
}

ShapeLayer shape_layer(const utils::Uuid& id, std::string name) {
    ShapeLayer l;
    l.id = id;
    l.name = std::move(name);
    l.position = types::Static<types::Position>{{DimensionValue::percent(50), DimensionValue::percent(80)}};
    l.width = 300;
    l.height = 60;
    l.opacity = types::Static<double>{1.0};
    l.rotation = types::Static<double>{0.0};
    return l;
}

LayerFixture layer_fixture() {
    SequenceBuilder b(25);
    LayerFixture f;
    const auto v = b.track(TrackType::Video);
    f.media = b.media(v, sec(0), sec(2));
    f.title = b.text(v, sec(3), sec(5));
    f.a = b.next_id();
    f.b = b.next_id();
    f.c = b.next_id();
    f.s = b.build();
    auto& t = *f.s.tracks[0].clips[1].get_if<TextClip>();
    t.layers = {text_layer(f.a, "A"), shape_layer(f.b, "B"), text_layer(f.c, "C")};
    return f;
}

TextClip& title(LayerFixture& f) {
    const auto at = find_clip(f.s, f.title);
    return *f.s.tracks[at->track].clips[at->clip].get_if<TextClip>();
}

std::vector<utils::Uuid> layer_ids(const TextClip& t) {
    std::vector<utils::Uuid> out;
    for (const auto& l : t.layers) out.push_back(std::visit([](const auto& x) { return x.id; }, l));
    return out;
}

ResponsivePin pin(const utils::Uuid& child, const utils::Uuid& parent) {
    return ResponsivePin{child, parent, true, false, true, false, std::nullopt};
}

ce::SetResponsivePin set_pin(const utils::Uuid& clip, const utils::Uuid& child, const utils::Uuid& parent,
                             bool top = true) {
    return ce::SetResponsivePin{clip, child, parent, top, false, true, false, std::nullopt};
}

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

TEST(LayerCommandsProperty, RefusalsChangeNothingAndInversesRestoreTheStart) {
    test::editor::TitleChainTally tally;
    for (std::uint64_t seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test::editor::run_title_chain(seed, seed % 3 != 0, 30, &test::editor::random_layer_command, tally);
        if (HasFatalFailure()) return;
    }
    for (const char* kind : {"AddTextLayer", "AddShapeLayer", "DuplicateLayer", "RemoveLayer", "RestoreLayer",
                             "ReorderLayer", "SetLayerContent", "SetLayerStyle", "SetShapeProps", "SetResponsivePin",
                             "RemoveResponsivePin", "SetLayerPosition"}) {
        EXPECT_GT(tally.applied[kind], 0) << kind;
        EXPECT_GT(tally.refused[kind], 0) << kind;
    }
}

// ---- adding and copying -------------------------------------------------------

TEST(LayerCommands, NewLayersAreNumberedAfterTheCountAndNamesMayRepeat) {
    auto f = layer_fixture();
    auto r = SequenceEditor::apply(f.s, ce::AddTextLayer{f.title, std::nullopt});
    ASSERT_TRUE(r.has_value());
    const auto id = std::get<ce::RemoveLayer>(r->at(0)).layer_id;
    const auto& added = std::get<TextLayer>(title(f).layers.back());
    TextLayer expected;
    expected.id = id;
    expected.name = "Text 4";
    expected.font_family = "Arial";
    expected.font_size = 48;
    expected.font_color = "#FFFFFF";
    expected.position = types::Static<types::Position>{{DimensionValue::percent(50), DimensionValue::percent(50)}};
    expected.scale = types::Static<types::Scale>{{DimensionValue::percent(100), DimensionValue::percent(100)}};
    expected.opacity = types::Static<double>{1.0};
    expected.rotation = types::Static<double>{0.0};
    EXPECT_EQ(added, expected);

    ASSERT_TRUE(SequenceEditor::apply(f.s, ce::RemoveLayer{f.title, f.a}).has_value());
    ASSERT_TRUE(SequenceEditor::apply(f.s, ce::AddShapeLayer{f.title, types::clip::ShapeType::Ellipse, std::nullopt})
                    .has_value());
    const auto& shape = std::get<ShapeLayer>(title(f).layers.back());
    EXPECT_EQ(shape.name, "Shape 4");  // three layers before it, one of them already named "Text 4"
    EXPECT_EQ(shape.shape_type, types::clip::ShapeType::Ellipse);
    EXPECT_EQ(shape.fill_color, std::optional<std::string>("#CCCCCC"));
    EXPECT_EQ(shape.width, 200);
    EXPECT_EQ(shape.height, 100);
}

TEST(LayerCommands, DuplicateAppendsACopyUnderANewId) {
    auto f = layer_fixture();
    const auto copy = utils::Uuid::v4();
    types::Sequence first = f.s;
    apply_and_check_undo(first, ce::DuplicateLayer{f.title, f.b, copy});
    ASSERT_TRUE(SequenceEditor::apply(f.s, ce::DuplicateLayer{f.title, f.b, copy}).has_value());
    auto expected = std::get<ShapeLayer>(title(f).layers[1]);
    expected.id = copy;
    EXPECT_EQ(std::get<ShapeLayer>(title(f).layers.back()), expected);
}

TEST(LayerCommands, ALayerIdAlreadyInTheTitleIsRefused) {
    auto f = layer_fixture();
    const std::string taken = "Layer already exists: " + f.b.to_string();
    expect_refused(f.s, ce::AddTextLayer{f.title, f.b}, taken);
    expect_refused(f.s, ce::AddShapeLayer{f.title, types::clip::ShapeType::Rectangle, f.b}, taken);
    expect_refused(f.s, ce::DuplicateLayer{f.title, f.a, f.b}, taken);
    expect_refused(f.s, ce::RestoreLayer{f.title, shape_layer(f.b, "again"), ce::Index{0}, {}}, taken);
}

// ---- lookups -------------------------------------------------------------------

TEST(LayerCommands, LookupAndKindRefusalsNameTheCommand) {
    auto f = layer_fixture();
    const auto unknown = utils::Uuid::v4();
    const std::pair<EditCommand, std::string> cases[] = {
        {ce::AddTextLayer{unknown, std::nullopt}, "Clip not found: " + unknown.to_string()},
        {ce::AddTextLayer{f.media, std::nullopt}, "AddTextLayer only applies to text/title clips"},
        {ce::SetResponsivePin{f.media, f.a, f.b, false, false, false, false, std::nullopt},
         "SetResponsivePin only applies to text/title clips"},
        {ce::RemoveLayer{f.title, unknown}, "RemoveLayer: layer not found: " + unknown.to_string()},
        {ce::SetLayerPosition{f.title, unknown, {}, {}}, "SetLayerPosition: layer not found: " + unknown.to_string()},
        {ce::SetLayerContent{f.title, f.b, "x"}, "SetLayerContent only applies to text layers"},
        {ce::SetLayerStyle{f.title, f.b}, "SetLayerStyle only applies to text layers"},
        {ce::SetShapeProps{f.title, f.a}, "SetShapeProps only applies to shape layers"},
        {ce::RemoveResponsivePin{f.title, f.a}, "Responsive pin not found"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(message);
        expect_refused(f.s, command, message);
    }
}

// ---- removing, restoring, reordering ------------------------------------------

TEST(LayerCommands, RemovingALayerTakesItsPinsAlongAndUndoPutsThemBack) {
    auto f = layer_fixture();
    const ResponsivePin c_to_a = pin(f.c, f.a), a_to_b = pin(f.a, f.b);
    title(f).responsive_pins = {c_to_a, a_to_b};
    auto r = SequenceEditor::apply(f.s, ce::RemoveLayer{f.title, f.a});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(title(f).responsive_pins.empty());
    EXPECT_EQ(layer_ids(title(f)), (std::vector<utils::Uuid>{f.b, f.c}));
    const auto& restore = std::get<ce::RestoreLayer>(r->at(0));
    EXPECT_EQ(restore.index, ce::Index{0});
    EXPECT_EQ(restore.pins, (std::vector<ResponsivePin>{c_to_a, a_to_b}));

    ASSERT_TRUE(SequenceEditor::apply(f.s, r->at(0)).has_value());
    EXPECT_EQ(layer_ids(title(f)), (std::vector<utils::Uuid>{f.a, f.b, f.c}));
    EXPECT_EQ(title(f).responsive_pins, (std::vector<ResponsivePin>{c_to_a, a_to_b}));
}

TEST(LayerCommands, RestoreIsAllOrNothing) {
    auto f = layer_fixture();
    const auto d = utils::Uuid::v4();
    title(f).responsive_pins = {pin(f.a, f.b)};
    struct Case {
        const char* name;
        ce::RestoreLayer command;
        std::string message;
    };
    const Case cases[] = {
        {"index past the end", {f.title, text_layer(d, "D"), ce::Index{4}, {}},
         "Cannot restore layer at index 4; layer count is 3"},
        {"a cycle through the restored layer", {f.title, text_layer(d, "D"), ce::Index{1}, {pin(d, f.a), pin(f.b, d)}},
         "responsive pins cannot form a cycle"},
        {"a second pin for a layer", {f.title, text_layer(d, "D"), ce::Index{3}, {pin(f.a, d)}},
         "Responsive pin already exists for layer: " + f.a.to_string()},
        {"a pin to a missing layer", {f.title, text_layer(d, "D"), ce::Index{0}, {pin(d, utils::Uuid::v4())}},
         "responsive pin references a missing title layer"},
        {"a pin to itself", {f.title, text_layer(d, "D"), ce::Index{0}, {pin(d, d)}}, "a layer cannot be pinned to itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(f.s, c.command, c.message);
    }
    // Index equal to the count appends.
    apply_and_check_undo(f.s, ce::RestoreLayer{f.title, text_layer(d, "D"), ce::Index{3}, {pin(d, f.c)}});
}

TEST(LayerCommands, ReorderStaysInsideTheStack) {
    auto f = layer_fixture();
    expect_refused(f.s, ce::ReorderLayer{f.title, f.a, ce::Index{3}}, "new_index 3 out of bounds (count: 3)");
    const auto inverse = apply_and_check_undo(f.s, ce::ReorderLayer{f.title, f.a, ce::Index{2}});
    EXPECT_EQ(inverse.at(0), EditCommand((ce::ReorderLayer{f.title, f.a, ce::Index{0}})));
    ASSERT_TRUE(SequenceEditor::apply(f.s, ce::ReorderLayer{f.title, f.a, ce::Index{2}}).has_value());
    EXPECT_EQ(layer_ids(title(f)), (std::vector<utils::Uuid>{f.b, f.c, f.a}));  // drawn last: on top
}

// ---- content, style, shape, position --------------------------------------------

TEST(LayerCommands, ShapeWithoutFillUndoesToNoFill) {
    auto f = layer_fixture();
    std::get<ShapeLayer>(title(f).layers[1]).fill_color.reset();
    ce::SetShapeProps fill{};
    fill.clip_id = f.title;
    fill.layer_id = f.b;
    fill.fill_color = "#AA0000";
    fill.height = 80;
    const auto inverse = apply_and_check_undo(f.s, fill);
    const auto& back = std::get<ce::SetShapeProps>(inverse.at(0));
    EXPECT_EQ(back.fill_color, std::optional<std::string>(""));
    EXPECT_EQ(back.height, std::optional<double>(60));
    EXPECT_FALSE(back.width.has_value());
}

TEST(LayerCommands, StyleAndContentInversesCarryTheOldValues) {
    auto f = layer_fixture();
    ce::SetLayerStyle style{};
    style.clip_id = f.title;
    style.layer_id = f.c;
    style.font_size = 90;
    style.italic = true;
    ce::SetLayerStyle expected{};
    expected.clip_id = f.title;
    expected.layer_id = f.c;
    expected.font_size = 40;
    expected.italic = false;
    EXPECT_EQ(apply_and_check_undo(f.s, style).at(0), EditCommand(expected));
    EXPECT_EQ(apply_and_check_undo(f.s, ce::SetLayerContent{f.title, f.a, "new"}).at(0),
              EditCommand(ce::SetLayerContent{f.title, f.a, "words"}));
}

TEST(LayerCommands, LayerPositionBecomesStaticAndReportsTheFirstKeyframe) {
    auto f = layer_fixture();
    const types::Position first{DimensionValue::px(1), DimensionValue::px(2)};
    std::get<ShapeLayer>(title(f).layers[1]).position = types::Animated<types::Position>{
        {types::Keyframe<types::Position>{sec(0), first, {}},
         types::Keyframe<types::Position>{sec(1), {DimensionValue::px(9), DimensionValue::px(9)}, {}}}};
    auto r = SequenceEditor::apply(f.s, ce::SetLayerPosition{f.title, f.b, DimensionValue::percent(10), DimensionValue::percent(20)});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->at(0), EditCommand((ce::SetLayerPosition{f.title, f.b, first.x, first.y})));
    EXPECT_EQ(std::get<ShapeLayer>(title(f).layers[1]).position,
              (types::AnimatableValue<types::Position>{
                  types::Static<types::Position>{{DimensionValue::percent(10), DimensionValue::percent(20)}}}));
}

// ---- responsive pins -----------------------------------------------------------

TEST(LayerCommands, PinValidationRefusesSelfMissingLayersAndCycles) {
    auto f = layer_fixture();
    const auto unknown = utils::Uuid::v4();
    title(f).responsive_pins = {pin(f.b, f.c)};
    struct Case {
        const char* name;
        ce::SetResponsivePin command;
        std::string message;
    };
    const Case cases[] = {
        {"to itself", set_pin(f.title, f.a, f.a), "a layer cannot be pinned to itself"},
        {"to a missing layer", set_pin(f.title, f.a, unknown), "responsive pin references a missing title layer"},
        {"from a missing layer", set_pin(f.title, unknown, f.a), "responsive pin references a missing title layer"},
        {"two layers to each other", set_pin(f.title, f.c, f.b), "responsive pins cannot form a cycle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(f.s, c.command, c.message);
    }
    // A chain c ← b ← a closes into a cycle when c follows a.
    apply_and_check_undo(f.s, set_pin(f.title, f.a, f.b));
    ASSERT_TRUE(SequenceEditor::apply(f.s, set_pin(f.title, f.a, f.b)).has_value());
    expect_refused(f.s, set_pin(f.title, f.c, f.a), "responsive pins cannot form a cycle");
    // Re-pointing the pin of a to c leaves no cycle: c follows nobody.
    apply_and_check_undo(f.s, set_pin(f.title, f.a, f.c, false));
}

TEST(LayerCommands, AnExistingCycleStopsTheWalk) {
    auto f = layer_fixture();
    title(f).responsive_pins = {pin(f.b, f.c), pin(f.c, f.b)};  // as a damaged file may hold them
    expect_refused(f.s, set_pin(f.title, f.a, f.b), "responsive pins cannot form a cycle");
}

TEST(LayerCommands, PinsKeepTheirReferenceUntilTheyFollowAnotherLayer) {
    FixedTitleMeasure measure;
    ScopedTitleMeasure installed(&measure);
    auto f = layer_fixture();
    const auto inverse = apply_and_check_undo(f.s, set_pin(f.title, f.a, f.b));
    EXPECT_EQ(inverse.at(0), EditCommand((ce::RemoveResponsivePin{f.title, f.a})));
    ASSERT_TRUE(SequenceEditor::apply(f.s, set_pin(f.title, f.a, f.b)).has_value());
    const auto captured = title(f).responsive_pins.at(0).reference;
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured, preview::capture_pin_reference(title(f), f.a, f.b, 1920, 1080));

    // The parent grows: a flags-only change keeps the reference of the
    // pin's creation; following another layer captures anew.
    std::get<ShapeLayer>(title(f).layers[1]).width = 600;
    ASSERT_NE(preview::capture_pin_reference(title(f), f.a, f.b, 1920, 1080), captured);
    ASSERT_TRUE(SequenceEditor::apply(f.s, set_pin(f.title, f.a, f.b, false)).has_value());
    EXPECT_EQ(title(f).responsive_pins.at(0).reference, captured);
    EXPECT_FALSE(title(f).responsive_pins.at(0).pin_top);
    ASSERT_TRUE(SequenceEditor::apply(f.s, set_pin(f.title, f.a, f.c)).has_value());
    EXPECT_EQ(title(f).responsive_pins.at(0).reference, preview::capture_pin_reference(title(f), f.a, f.c, 1920, 1080));
    EXPECT_NE(title(f).responsive_pins.at(0).reference, captured);
}

TEST(LayerCommands, WithoutATitleLayoutNewPinsCarryNoReference) {
    auto f = layer_fixture();
    ASSERT_TRUE(SequenceEditor::apply(f.s, set_pin(f.title, f.a, f.b)).has_value());
    EXPECT_EQ(title(f).responsive_pins, (std::vector<ResponsivePin>{pin(f.a, f.b)}));
}

// Undo puts a pin back as it was, reference included, even where the
// reference could not be captured again.
TEST(LayerCommands, UndoingAPinChangeRestoresItsReference) {
    auto f = layer_fixture();
    const ResponsivePinReference old{1, 2, 3, 4, 5, 6, 7, 8, 1.5, 1, 10};
    ResponsivePin kept = pin(f.a, f.b);
    kept.reference = old;
    title(f).responsive_pins = {kept};

    const auto removed = apply_and_check_undo(f.s, ce::RemoveResponsivePin{f.title, f.a});
    EXPECT_EQ(std::get<ce::SetResponsivePin>(removed.at(0)).reference, old);
    title(f).responsive_pins = {kept};  // the removal above stays applied
    const auto moved = apply_and_check_undo(f.s, set_pin(f.title, f.a, f.c));
    EXPECT_EQ(std::get<ce::SetResponsivePin>(moved.at(0)).reference, old);
}

TEST(LayerCommands, SetResponsivePinWritesItsReferenceOnlyWhenGiven) {
    ce::SetResponsivePin command = set_pin(utils::Uuid::v4(), utils::Uuid::v4(), utils::Uuid::v4());
    auto plain = ce::write_edit_command(command);
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->contains("reference"));
    EXPECT_EQ(plain->value("type", ""), "SetResponsivePin");
    command.reference = ResponsivePinReference{1, 2, 3, 4, 5, 6, 7, 8, 1, 1, -45};
    auto with = ce::write_edit_command(command);
    ASSERT_TRUE(with.has_value());
    auto back = ce::read_edit_command(*with);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, EditCommand(command));
}

TEST(LayerCommands, OtherFamiliesAreAnInternalErrorHere) {
    auto f = layer_fixture();
    const auto r = dispatch_layer(f.s, ce::SetTextContent{f.title, "x"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Internal error: unexpected command in dispatch_layer");
}

}  // namespace
}  // namespace tavik::state::editor
