// The descriptor builder on small sequences: frame rates, which tracks and
// clips give layers, placeholders for missing media, transitions, the
// effects switch and captions.

#include "preview/descriptor_builder.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "html_engine/caption_page.hpp"
#include "effect_filters/video_filter_stack.hpp"
#include "preview/descriptor/identity.hpp"
#include "src/preview/descriptor/clip_builders.hpp"
#include "types/caption/document.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::preview::descriptor {
namespace {

using testing::secs;
using testing::track;

utils::Uuid id(int n) {
    utils::Uuid::Bytes b{};
    b[0] = 0x20;
    b[15] = static_cast<std::uint8_t>(n);
    return utils::Uuid(b);
}

types::clip::Clip media_clip(int n, double in, double out, int media = 100) {
    types::clip::Clip c;
    c.id = id(n);
    c.media_ref = id(media);
    c.timeline_in = secs(in);
    c.timeline_out = secs(out);
    c.source_in = secs(0);
    c.source_out = secs(out - in);
    c.speed = types::Static<double>{1.0};
    c.opacity = types::Static<double>{1.0};
    return c;
}

types::MediaItem item(int n, double duration = 100) {
    types::MediaItem m;
    m.id = id(n);
    m.file_path = "/media/clip.mov";
    m.media_info.duration = duration;
    return m;
}

types::Sequence sequence(double fps, std::vector<types::Track> tracks) {
    types::Sequence s;
    s.id = id(1);
    s.width = 1920;
    s.height = 1080;
    s.fps = fps;
    s.tracks = std::move(tracks);
    return s;
}

std::expected<FrameDescriptor, BuildError> build(const types::Sequence& s, const std::vector<types::MediaItem>& m,
                                                 double t, bool effects = true) {
    return build_descriptor_with_options(s, {&s, 1}, m, 5, QualityHint::Scrub, t, effects);
}

TEST(DescriptorBuilder, FrameRates) {
    const struct {
        double fps;
        std::uint32_t num, den;
        bool accepted;
    } cases[] = {
        {24, 24, 1, true},        {25, 25, 1, true},        {30, 30, 1, true},   {50, 50, 1, true},
        {60, 60, 1, true},        {120, 120, 1, true},      {23.976, 24000, 1001, true},
        {29.97, 30000, 1001, true}, {59.94, 60000, 1001, true}, {90, 90, 1, false}, {144, 144, 1, false},
    };
    for (const auto& c : cases) {
        const auto d = build(sequence(c.fps, {}), {}, 1.0);
        ASSERT_EQ(d.has_value(), c.accepted) << c.fps;
        if (c.accepted) {
            EXPECT_EQ(d->canvas, (Canvas{1920, 1080, c.num, c.den})) << c.fps;
            EXPECT_EQ(d->time_ticks, 120000);
        } else {
            EXPECT_EQ(d.error(), (BuildError{c.num, c.den, 120000}));
        }
    }
    EXPECT_EQ(build(sequence(144, {}), {}, 0).error().to_string(),
              "unsupported frame rate 144/1 \xE2\x80\x94 must divide TICKS_PER_SECOND (120000)");
}

TEST(DescriptorBuilder, AssemblesHeaderAndIdentity) {
    const auto s = sequence(25, {track({media_clip(2, 0, 10)})});
    const auto d = build(s, {item(100)}, 2.5);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->sequence_id, s.id);
    EXPECT_EQ(d->edit_version, 5u);
    EXPECT_EQ(d->time_ticks, 300000);
    FrameDescriptor zeroed = *d;
    zeroed.content_hash = 0;
    EXPECT_EQ(d->content_hash, identity::compute(zeroed));
    ASSERT_EQ(d->layers.size(), 1u);
    const auto& m = std::get<MediaLayerSpec>(d->layers[0]);
    EXPECT_EQ(m.source_time, (types::Time{5, 2}));
    EXPECT_EQ(m.opacity_q, 10000);
    EXPECT_FALSE(m.freeze_frame);
    EXPECT_FALSE(m.transition_mask);
}

// Every video track is read, hidden or not, and advances z; other tracks
// advance z only; clips end before their timeline_out.
TEST(DescriptorBuilder, TracksAndActiveClips) {
    types::clip::ColorMatteClip matte;
    matte.id = id(3);
    matte.timeline_in = secs(0);
    matte.timeline_out = secs(2);
    matte.color = "#zz";
    matte.opacity = types::Static<double>{50.0};  // a percentage
    types::clip::CaptionClip caption;
    caption.id = id(4);
    caption.timeline_in = secs(0);
    caption.timeline_out = secs(5);
    const auto s = sequence(30, {track({types::clip::ClipItem(media_clip(2, 0, 10))}, types::TrackType::Audio),
                                 track({types::clip::ClipItem(matte)}, types::TrackType::Video, false),
                                 track({types::clip::ClipItem(caption)}, types::TrackType::Caption)});
    const auto d = build(s, {item(100)}, 1.0);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->layers.size(), 1u);
    const auto& m = std::get<ColorMatteLayer>(d->layers[0]);
    EXPECT_EQ(m.z_order, 1u);
    EXPECT_EQ(m.color_rgba, (Rgba8{{0, 0, 0, 255}}));
    EXPECT_EQ(m.opacity_q, 5000);
    ASSERT_EQ(d->captions.size(), 1u);
    EXPECT_EQ(d->captions[0].cue_id, caption.id);
    EXPECT_TRUE(build(s, {item(100)}, 2.0)->layers.empty());
}

TEST(DescriptorBuilder, MissingOrOfflineMediaGivesThePlaceholder) {
    auto offline = item(100);
    offline.is_offline = true;
    const auto s = sequence(25, {track({media_clip(2, 0, 10)})});
    for (const auto& items : {std::vector<types::MediaItem>{}, std::vector<types::MediaItem>{offline}}) {
        const auto d = build(s, items, 1.0);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->layers.size(), 1u);
        const ColorMatteLayer expected{id(2), {{74, 32, 32, 255}}, 10000, types::clip::BlendMode::Normal, {}, 0};
        EXPECT_EQ(std::get<ColorMatteLayer>(d->layers[0]), expected);
    }
}

TEST(DescriptorBuilder, EffectsSwitch) {
    auto clip = media_clip(2, 0, 10);
    clip.effects.push_back(*types::VideoEffect::new_default("GaussianBlur"));
    clip.color_ops.brightness = types::Static<double>{20.0};
    const auto s = sequence(25, {track({clip})});
    const auto with = build(s, {item(100)}, 1.0, true);
    const auto without = build(s, {item(100)}, 1.0, false);
    ASSERT_TRUE(with && without);
    EXPECT_EQ(std::get<MediaLayerSpec>(with->layers[0]).effects.size(), 1u);
    EXPECT_TRUE(std::get<MediaLayerSpec>(without->layers[0]).effects.empty());
    EXPECT_FALSE(std::get<MediaLayerSpec>(without->layers[0]).color_ops_render);
    EXPECT_NE(with->content_hash, without->content_hash);
}

// Whatever the grade, the layer's flag is whether that grade reaches the
// render; a clip without one does not.
TEST(DescriptorBuilder, ColourOperationsFlag) {
    types::ColorOps neutral;
    neutral.brightness = types::Static<double>{0.0};
    types::ColorOps brighter;
    brighter.brightness = types::Static<double>{20.0};
    types::ColorOps vignette;
    vignette.vignette = types::Vignette{};
    const struct {
        const char* what;
        types::ColorOps ops;
    } cases[] = {{"no grade", {}}, {"neutral brightness", neutral}, {"brightness", brighter}, {"vignette", vignette}};
    for (const auto& c : cases) {
        auto clip = media_clip(2, 0, 10);
        clip.color_ops = c.ops;
        const auto d = build(sequence(25, {track({clip})}), {item(100)}, 1.0);
        ASSERT_TRUE(d) << c.what;
        EXPECT_EQ(std::get<MediaLayerSpec>(d->layers.at(0)).color_ops_render,
                  mlt_engine::compiler::color_ops_reach_the_render(c.ops))
            << c.what;
    }
    EXPECT_FALSE(std::get<MediaLayerSpec>(build(sequence(25, {track({media_clip(2, 0, 10)})}), {item(100)}, 1.0)
                                              ->layers.at(0))
                     .color_ops_render);
}

// Many clips over many media items: every clip finds the first item with its
// id, as a search of the list from the front does, so a duplicate id behind
// an offline item does not stand in for it.
TEST(DescriptorBuilder, ManyClipsFindTheirMediaLikeASearch) {
    std::vector<types::MediaItem> items;
    for (int n = 0; n < 40; ++n) items.push_back(item(100 + n, 50 + n));
    auto offline = item(150);
    offline.is_offline = true;
    items.push_back(offline);
    items.push_back(item(150));  // the same id again, online
    std::vector<types::Track> tracks;
    const int refs[] = {139, 100, 150, 200, 117, 150, 120, 101, 138, 100, 200, 125,
                        130, 131, 132, 133, 134, 135, 136, 137, 150, 110, 200, 112};
    for (std::size_t i = 0; i < std::size(refs); ++i) {
        auto clip = media_clip(static_cast<int>(i), 0, 10, refs[i]);
        clip.speed = types::Static<double>{1.0 + static_cast<double>(i) / 8};
        tracks.push_back(track({clip}));
    }
    const auto s = sequence(25, tracks);
    const auto d = build(s, items, 2.0);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->layers.size(), std::size(refs));
    for (std::size_t i = 0; i < std::size(refs); ++i) {
        const auto& clip = *s.tracks[i].clips[0].get_if<types::clip::Clip>();
        const auto z = static_cast<std::uint32_t>(i);
        if (const auto expected = build_media_layer_at(clip, items, 1920, 1080, z, 2.0, 1.0)) {
            EXPECT_EQ(std::get<MediaLayerSpec>(d->layers[i]), *expected) << refs[i];
        } else {
            EXPECT_TRUE(refs[i] == 150 || refs[i] == 200) << refs[i];
            EXPECT_EQ(std::get<ColorMatteLayer>(d->layers[i]),
                      (ColorMatteLayer{clip.id, {{74, 32, 32, 255}}, 10000, types::clip::BlendMode::Normal, {}, z}))
                << refs[i];
        }
    }
}

// Two touching clips with a 1 s transition starting at the cut, half-way.
TEST(DescriptorBuilder, TransitionsHalfWay) {
    const struct {
        types::TransitionType type;
        std::optional<types::TransitionDirection> direction;
        std::optional<TransitionMaskWire> mask;
        std::uint16_t incoming_opacity;
    } cases[] = {
        {types::TransitionType::Wipe, types::TransitionDirection::Left, TransitionMaskWire{1, 5000}, 10000},
        {types::TransitionType::Dissolve, std::nullopt, std::nullopt, 5000},
        {types::TransitionType::Wipe, std::nullopt, std::nullopt, 5000},
        {types::TransitionType::DipToBlack, std::nullopt, TransitionMaskWire{8, 5000}, 10000},
    };
    for (const auto& c : cases) {
        auto a = media_clip(2, 0, 4);
        auto b = media_clip(3, 4, 8);
        a.transition_out = types::Transition{id(9), c.type, secs(1), types::TransitionAlign::Start, c.direction};
        const auto d = build(sequence(25, {track({a, b})}), {item(100)}, 4.5);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->layers.size(), 2u);
        const auto& out = std::get<MediaLayerSpec>(d->layers[0]);
        const auto& in = std::get<MediaLayerSpec>(d->layers[1]);
        EXPECT_EQ(out.clip_id, a.id);
        EXPECT_EQ(out.opacity_q, 10000);
        EXPECT_FALSE(out.transition_mask);
        EXPECT_EQ(in.clip_id, b.id);
        EXPECT_EQ(in.transition_mask, c.mask);
        EXPECT_EQ(in.opacity_q, c.incoming_opacity);
    }
}

TEST(DescriptorBuilder, TextClipLayer) {
    types::clip::TextClip text;
    text.id = id(5);
    text.timeline_in = secs(0);
    text.timeline_out = secs(3);
    text.content = "Hello";
    text.font_family = "Unresolved Family";
    text.font_size = 72;
    text.font_color = "not a colour";
    text.line_height = 1.25f;
    text.letter_spacing = -0.5f;
    text.text_align = types::clip::TextAlign::Left;
    text.opacity = types::Static<double>{1.0};
    text.position = types::Static<types::Position>{{types::DimensionValue::percent(75), types::DimensionValue::percent(50)}};
    text.scale = types::Static<types::Scale>{{types::DimensionValue::percent(200), types::DimensionValue::percent(100)}};
    text.rotation = types::Static<double>{45.0};
    text.stroke = types::clip::TextStroke{"#FF0000", -3, types::clip::StrokePosition::Outer};
    text.box_width = 320.5;
    const auto d = build(sequence(25, {track({text})}), {}, 1.0);
    ASSERT_TRUE(d);
    const auto& t = std::get<TextLayerSpec>(d->layers.at(0));
    EXPECT_EQ(t.font_family, "Unresolved Family");
    EXPECT_EQ(t.font_color_rgba, (Rgba8{{255, 255, 255, 255}}));
    EXPECT_EQ(t.line_height_q, 1250);
    EXPECT_EQ(t.letter_spacing_mpx, -500);
    EXPECT_EQ(t.text_align, TextAlignWire::Left);
    EXPECT_EQ(t.stroke, (TextStrokeWire{{{255, 0, 0, 255}}, 0, StrokePositionWire::Outer}));
    EXPECT_FALSE(t.shadow);
    EXPECT_EQ(t.box_width_mpx, 320500u);
    EXPECT_FALSE(t.box_height_mpx);
    SpatialTransformWire spatial;
    spatial.rotation_mdeg = 45000;
    spatial.scale_x_q = 20000;
    spatial.translate_x_uv_q = 250000;
    EXPECT_EQ(t.spatial, spatial);
}

TEST(DescriptorBuilder, NestedClipCarriesTheSubSequenceVersion) {
    types::clip::NestedClip nested;
    nested.id = id(6);
    nested.sequence_ref = id(7);
    nested.timeline_in = secs(1);
    nested.timeline_out = secs(9);
    nested.opacity = types::Static<double>{1.0};
    const auto s = sequence(25, {track({nested})});
    types::Sequence sub = sequence(25, {});
    sub.id = id(7);
    sub.version = 11;
    const std::vector<types::Sequence> all{s, sub};
    const auto d = build_descriptor_with_options(s, all, {}, 0, QualityHint::Scrub, 2.5, true);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::get<NestedLayer>(d->layers.at(0)).nested, (NestedRef{id(7), 11, types::Time{3, 2}}));
    const auto alone = build(s, {}, 2.5);
    EXPECT_EQ(std::get<NestedLayer>(alone->layers.at(0)).nested.sub_version, 0u);
}

struct FakeCaptionPage final : html_engine::captions::CaptionPage {
    std::optional<html_engine::captions::CaptionFrameRequest> frame_request(const types::Sequence&, std::uint32_t,
                                                                            std::uint32_t, std::uint32_t,
                                                                            std::uint32_t, std::uint32_t) override {
        return std::nullopt;
    }
    html_composition_frames::FrameResult paint(const html_engine::captions::CaptionFrameRequest&) override {
        return std::unexpected(html_composition_frames::FrameRenderError::not_running());
    }
};

TEST(DescriptorBuilder, CaptionsFromTheActiveDocument) {
    auto doc = types::caption::CaptionDocument::create("Captions");
    auto first = doc.styles.empty() ? types::caption::document_default_style() : doc.styles.front();
    first.id = id(20);
    doc.styles = {first};
    types::caption::CaptionCue cue;
    cue.id = id(21);
    cue.start = secs(0);
    cue.end = secs(2);
    cue.text = "hello";
    cue.style_id = id(99);  // missing: the first style stands in
    cue.margin_v = 77;
    doc.files.at(0).layers.at(0).z_index = 3;
    doc.files.at(0).layers.at(0).cues.push_back(cue);
    types::caption::CaptionCue later = cue;
    later.id = id(22);
    later.start = secs(2);
    later.end = secs(4);
    doc.files.at(0).layers.at(0).cues.push_back(later);
    auto s = sequence(25, {});
    s.active_caption_document_id = doc.id;
    s.caption_documents.push_back(doc);

    const auto captions = build_captions(s, 1.0);
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(captions[0].cue_id, cue.id);
    EXPECT_EQ(captions[0].layer_z_index, 3);
    EXPECT_EQ(captions[0].style.style_id, id(20));
    EXPECT_EQ(captions[0].style.margin_v, 77);
    EXPECT_EQ(captions[0].spatial, SpatialTransformWire{});

    // The HTML page draws captions while it is installed and the switch is unset.
    ::unsetenv("TAVIK_CAPTIONS_CORETEXT");
    html_engine::captions::install(std::make_shared<FakeCaptionPage>());
    EXPECT_TRUE(build_captions(s, 1.0).empty());
    ::setenv("TAVIK_CAPTIONS_CORETEXT", "1", 1);
    EXPECT_EQ(build_captions(s, 1.0).size(), 1u);
    ::unsetenv("TAVIK_CAPTIONS_CORETEXT");
    html_engine::captions::install(nullptr);
}

}  // namespace
}  // namespace tavik::preview::descriptor
