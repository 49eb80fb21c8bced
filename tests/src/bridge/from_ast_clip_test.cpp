// Track items read from timeline-language text.

#include "bridge/from_ast_clip.hpp"

#include <gtest/gtest.h>

#include "from_ast_fixture.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/clip/special.hpp"
#include "types/clip/text_clip.hpp"

namespace tavik::bridge {
namespace {

using namespace types::clip;
using testing::first_item;
using testing::kTrack;
using types::Time;
using types::TrackType;

const utils::Uuid kMedia = *utils::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
const utils::Uuid kSeqA = *utils::Uuid::parse("00000000-0000-4000-8000-00000000000a");
const utils::Uuid kSeqB = *utils::Uuid::parse("00000000-0000-4000-8000-00000000000b");

struct Tables {
    AssetRefs assets{{"shot", kMedia}, {"Caf\u00e9", kMedia}};
    SequenceLookup sequences{{{kSeqA.to_string(), kSeqA}, {kSeqB.to_string(), kSeqB}},
                             {{"Intro", {kSeqA, false}}, {"Twice", {kSeqA, true}}}};
};

BridgeResult<std::optional<ClipItem>> read(std::string_view item, TrackType type = TrackType::Video) {
    const Tables t;
    return track_item_from_ast(first_item("track V { " + std::string(item) + " }"), kTrack, type, t.assets,
                               t.sequences);
}

template <class T>
T read_as(std::string_view item, TrackType type = TrackType::Video) {
    auto out = read(item, type);
    EXPECT_TRUE(out.has_value()) << item << ": " << (out ? "" : out.error().display());
    if (!out || !*out) {
        ADD_FAILURE() << "no clip from " << item;
        return T{};
    }
    const T* record = (*out)->get_if<T>();
    EXPECT_NE(record, nullptr) << item << " gave kind " << static_cast<int>((*out)->kind());
    return record != nullptr ? *record : T{};
}

const types::AnimatableValue<double> kOne = types::Static<double>{1.0};

TEST(MediaClipFromAst, DefaultsOfABareClip) {
    const Clip c = read_as<Clip>("clip @shot { }");
    EXPECT_EQ(c.media_ref, kMedia);
    EXPECT_EQ(c.track_id, kTrack);
    EXPECT_EQ(c.id.version(), 4);
    EXPECT_EQ(c.timeline_in, (Time{0, 1}));
    EXPECT_EQ(c.timeline_out, (Time{0, 1}));
    EXPECT_EQ(c.source_in, (Time{0, 1}));
    EXPECT_EQ(c.source_out, (Time{0, 1}));
    EXPECT_FALSE(c.audio_source_in || c.audio_source_out || c.freeze_frame || c.source_speed_points);
    EXPECT_EQ(c.speed, kOne);
    EXPECT_EQ(c.opacity, kOne);
    EXPECT_EQ(c.audio_volume, kOne);
    EXPECT_FALSE(c.reverse || c.audio_muted || c.is_linked);
    EXPECT_TRUE(c.is_enabled);
    EXPECT_FALSE(c.linked_clip_id || c.transition_in || c.transition_out);
    EXPECT_EQ(c.blend_mode, BlendMode::Normal);
    EXPECT_TRUE(c.effects.empty() && c.audio_effects.empty() && c.masks.empty());
    EXPECT_EQ(c.spatial, types::SpatialOps{});
    EXPECT_EQ(c.color_ops, types::ColorOps{});
    EXPECT_FALSE(c.label_color || c.group_id || c.audio_crossfade_in || c.audio_crossfade_out);
}

TEST(MediaClipFromAst, LengthOnTheTimeline) {
    struct Case {
        const char* body;
        Time out;
    };
    const Case cases[] = {
        {"timeline_in: 10s in: 2s out: 6s speed: 2", Time{12, 1}},
        {"timeline_in: 10s in: 2s out: 6s speed: 1", Time{14, 1}},
        {"timeline_in: 10s in: 2s out: 6s", Time{14, 1}},
        {"timeline_in: 10s in: 2s out: 6s speed { keyframes { [0s] 2 [1s] 4 } }", Time{14, 1}},
        {"timeline_in: 10s in: 2s out: 6s speed: 0", Time{14, 1}},
        {"timeline_in: 10s in: 2s out: 6s speed: -2", Time{14, 1}},
        {"timeline_in: 10s in: 2s out: 6s speed: 3", Time{10, 1} + Time{4, 3}},
        {"timeline_in: 10s in: 2s out: 6s freeze { at: 1.5s duration: 3s }", Time{13, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_as<Clip>(std::string("clip @shot { ") + c.body + " }").timeline_out, c.out) << c.body;
    }
    // A speed so small that the length leaves the tick range holds at its end.
    const Clip slow = read_as<Clip>("clip @shot { out: 1s speed: 0.000000000000000000000000000001 }");
    EXPECT_EQ(slow.timeline_out, Time::from_rational(INT64_MAX, 300300));
    const Clip frozen = read_as<Clip>("clip @shot { freeze { at: 1.5s duration: 3s } }");
    EXPECT_EQ(frozen.freeze_frame, 1.5);
}

TEST(MediaClipFromAst, KeysReadFromText) {
    const Clip c = read_as<Clip>("clip @\"Cafe\u0301\" {" R"(
        id: "0f8fad5b-d9cb-469f-a165-70867728950e"
        enabled: false
        link: "abc"
        audio_in: 1s
        audio_out: 4s
        reverse: true
        opacity { keyframes { [0s] 0 [1s ease-out] 1 } }
        blend: divide
        audio { volume: 0.5 mute: true compressor { } }
        transition { type: dip_to_black duration: 12f@24 align: center direction: up feather: 0.2 }
        sharpen { amount: 3 }
        mask { type: ellipse }
    })");
    EXPECT_EQ(c.media_ref, kMedia);  // found under the composed name
    EXPECT_EQ(c.id.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_FALSE(c.is_enabled);
    EXPECT_TRUE(c.is_linked);
    EXPECT_FALSE(c.linked_clip_id);
    EXPECT_EQ(c.audio_source_in, (Time{1, 1}));
    EXPECT_EQ(c.audio_source_out, (Time{4, 1}));
    EXPECT_TRUE(c.reverse);
    EXPECT_EQ(std::get<types::Animated<double>>(c.opacity).keyframes.size(), 2u);
    EXPECT_EQ(c.blend_mode, BlendMode::Normal);
    EXPECT_EQ(c.audio_volume, (types::AnimatableValue<double>{types::Static<double>{0.5}}));
    EXPECT_TRUE(c.audio_muted);
    ASSERT_EQ(c.audio_effects.size(), 1u);
    EXPECT_EQ(c.audio_effects[0].params.kind, types::AudioEffectKind::Compressor);
    ASSERT_TRUE(c.transition_out);
    EXPECT_FALSE(c.transition_in);
    EXPECT_EQ(c.transition_out->transition_type, types::TransitionType::DipToBlack);
    EXPECT_EQ(c.transition_out->duration, (Time{1, 2}));
    EXPECT_EQ(c.transition_out->alignment, types::TransitionAlign::Center);
    EXPECT_EQ(c.transition_out->direction, types::TransitionDirection::Up);
    EXPECT_EQ(c.transition_out->feather, 0.2);
    ASSERT_EQ(c.effects.size(), 1u);
    EXPECT_EQ(c.effects[0].params, types::VideoEffectParams(types::effect_kind::Sharpen{60}));
    EXPECT_EQ(c.masks.size(), 1u);

    const Clip linked = read_as<Clip>(R"(clip @shot { link: "0f8fad5b-d9cb-469f-a165-70867728950e" blend: hard_mix })");
    EXPECT_EQ(linked.linked_clip_id, utils::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(linked.blend_mode, BlendMode::HardMix);
}

TEST(TrackItemFromAst, MattesAdjustmentsAndNestedClips) {
    const ColorMatteClip matte = read_as<ColorMatteClip>(
        R"(clip { background: "#112233" timeline_in: 2s in: 9s out: 5s opacity: 0.5 blend: screen })");
    EXPECT_EQ(matte.color, "#112233");
    EXPECT_EQ(matte.timeline_in, (Time{2, 1}));
    EXPECT_EQ(matte.timeline_out, (Time{7, 1}));
    EXPECT_EQ(matte.opacity, (types::AnimatableValue<double>{types::Static<double>{0.5}}));
    EXPECT_EQ(matte.blend_mode, BlendMode::Screen);

    const AdjustmentLayerClip adjustment =
        read_as<AdjustmentLayerClip>("clip { timeline_in: 1s out: 2s color { brightness: 3 } blur { } }");
    EXPECT_EQ(adjustment.timeline_out, (Time{3, 1}));
    EXPECT_TRUE(adjustment.color_ops.brightness);
    EXPECT_EQ(adjustment.effects.size(), 1u);
    EXPECT_EQ(adjustment.opacity, kOne);

    const NestedClip by_id = read_as<NestedClip>("clip @\"" + kSeqB.to_string() + "\" { in: 1s out: 4s }");
    EXPECT_EQ(by_id.sequence_ref, kSeqB);
    EXPECT_EQ(by_id.timeline_in, (Time{0, 1}));
    EXPECT_EQ(by_id.timeline_out, (Time{3, 1}));
    EXPECT_EQ(read_as<NestedClip>("clip @Intro { }").sequence_ref, kSeqA);
}

TEST(TrackItemFromAst, Refusals) {
    const std::pair<const char*, const char*> cases[] = {
        {"clip @nowhere { }", "Unknown asset reference: nowhere"},
        {"clip @Twice { }", "Ambiguous sequence reference: Twice"},
        {"clip @shot { id: \"c1\" }", "Invalid UUID: c1"},
        {"clip { id: \"c2\" background: \"#000\" }", "Invalid UUID: c2"},
        {"clip @shot { grain { } }", "Unsupported video effect in .tavik: grain"},
        {"clip @Intro { film_look { } }", "Unsupported video effect in .tavik: film_look"},
        {"text { id: \"t1\" }", "Invalid UUID: t1"},
        {"graphics_group { id: \"g1\" }", "Invalid UUID: g1"},
        {"graphics_group { shape { id: \"s1\" } }", "Invalid UUID: s1"},
    };
    for (const auto& [text, message] : cases) {
        const auto out = read(text);
        ASSERT_FALSE(out) << text;
        EXPECT_EQ(out.error().display(), message) << text;
    }
}

TEST(TrackItemFromAst, ItemsWithoutClips) {
    for (const char* text : {"gap { duration: 1s }", "marker { at: 1s }", "transition { }", "shape { }"}) {
        const auto out = read(text);
        ASSERT_TRUE(out) << text;
        EXPECT_FALSE(*out) << text;
    }
}

TEST(TrackItemFromAst, TextOnACaptionTrackIsACaption) {
    const CaptionClip c = read_as<CaptionClip>("text { content: \"hi\" in: 1s out: 2s }", TrackType::Caption);
    EXPECT_EQ(c.content, "hi");
    EXPECT_EQ(c.timeline_in, (Time{1, 1}));
    EXPECT_EQ(c.timeline_out, (Time{2, 1}));
    EXPECT_EQ(c.font_family, "Arial");
    EXPECT_EQ(c.font_size, 48u);
    EXPECT_EQ(c.font_color, "#ffffff");
    EXPECT_EQ(c.text_align, TextAlign::Center);
    EXPECT_EQ(c.position, (types::AnimatableValue<types::Position>{types::Static<types::Position>{
                              {types::DimensionValue::percent(50), types::DimensionValue::percent(50)}}}));
    EXPECT_EQ(c.vertical_anchor, 1.0f);
    EXPECT_EQ(c.typography_transform, (CaptionTypographyTransform{100, 100, 0, 0}));
    EXPECT_EQ(c.wrap_style, CaptionWrapStyle::EndOfLine);
    EXPECT_FALSE(c.motion || c.stroke || c.shadow || c.background || c.style_id || c.wrap_width_percent);
    EXPECT_TRUE(c.text_runs.empty());

    const CaptionClip styled = read_as<CaptionClip>(
        "text { size: 80 bold: true underline: true stroke { width: 3 } motion_out: fade }", TrackType::Caption);
    EXPECT_EQ(styled.font_size, 50u);
    EXPECT_TRUE(styled.bold && styled.underline);
    EXPECT_EQ(styled.stroke, (TextStroke{"#000000", 3, StrokePosition::Center}));
    ASSERT_TRUE(styled.motion);
    EXPECT_TRUE(styled.motion->exit && !styled.motion->enter);

    EXPECT_NE(read("text { }").value()->get_if<TextClip>(), nullptr);
}

TEST(TrackItemFromAst, GraphicsGroupsAreTitles) {
    const utils::Uuid logo = *utils::Uuid::parse("99999999-9999-4999-8999-999999999999");
    const TextClip title = read_as<TextClip>(R"(graphics_group {
        id: "0f8fad5b-d9cb-469f-a165-70867728950e"
        in: 1s
        out: 5s
        text { content: "a" id: "12345678-1234-4234-8234-123456789abc" pin { target: ")" + logo.to_string() + R"(" top: true } }
        shape { type: circle pin { target: "not a uuid" left: true } }
        text { content: "b" pin { target: ")" + logo.to_string() + R"(" right: true } }
    })");
    EXPECT_EQ(title.id.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(title.content, "a");
    EXPECT_EQ(title.timeline_in, (Time{1, 1}));
    EXPECT_EQ(title.timeline_out, (Time{5, 1}));
    ASSERT_EQ(title.layers.size(), 2u);
    EXPECT_EQ(std::get<ShapeLayer>(title.layers[0]).shape_type, ShapeType::Ellipse);
    EXPECT_EQ(std::get<TextLayer>(title.layers[1]).content, "b");
    ASSERT_EQ(title.responsive_pins.size(), 2u);
    EXPECT_EQ(title.responsive_pins[0].layer_id.to_string(), "12345678-1234-4234-8234-123456789abc");
    EXPECT_EQ(title.responsive_pins[0].pin_to_layer_id, logo);
    EXPECT_TRUE(title.responsive_pins[0].pin_top);
    EXPECT_TRUE(title.responsive_pins[1].layer_id.is_nil());
    EXPECT_TRUE(title.responsive_pins[1].pin_right);
    EXPECT_FALSE(title.responsive_pins[1].reference);

    const TextClip shapes_first = read_as<TextClip>("graphics_group { shape { type: star } text { content: \"x\" } }");
    EXPECT_EQ(shapes_first.content, "");
    EXPECT_EQ(shapes_first.font_family, "Arial");
    ASSERT_EQ(shapes_first.layers.size(), 2u);
    EXPECT_EQ(std::get<ShapeLayer>(shapes_first.layers[0]).shape_type, ShapeType::Rectangle);
}

TEST(TrackItemFromAst, ZeroDenominatorTimeIsRefused) {
    ast::ClipNode node;
    node.asset = "shot";
    node.out = ast::Duration{ast::Time{5, 0}, {}, {}};
    const Tables t;
    const auto out = track_item_from_ast(ast::TrackItem{node}, kTrack, TrackType::Video, t.assets, t.sequences);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Parse error: time 5/0 has a zero denominator");
    EXPECT_FALSE(media_clip_from_ast(node, kTrack, t.assets));
}

}  // namespace
}  // namespace tavik::bridge
