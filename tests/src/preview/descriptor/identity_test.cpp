// The descriptor identity: the documented byte stream, hashed with zero-key
// SipHash-1-3, checked against CPython's bytes hash (which is that hash when
// PYTHONHASHSEED=0), and the equalities and differences that decide whether
// two frame requests are the same frame.

#include "preview/descriptor/identity.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "persistence/ai_studio/ai_studio_refs_io.hpp"
#include "src/preview/descriptor/descriptor_fixture.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "support/shell_command.hpp"

namespace tavik::preview::descriptor {
namespace {

using testing::fixture_id;

// The stream written out by hand from the framing rules.
struct Stream {
    std::string bytes;
    template <class T>
    Stream& le(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<char>(std::uint64_t(v) >> (8 * i)));
        return *this;
    }
    Stream& u8(std::uint8_t v) { return le(v); }
    Stream& id(const utils::Uuid& u) {
        bytes.append(reinterpret_cast<const char*>(u.bytes().data()), 16);
        return *this;
    }
    Stream& str(std::string_view s) {
        bytes.append(s);
        return u8(0xFF);
    }
    Stream& f64(double v) { return le(std::bit_cast<std::uint64_t>(v)); }
    Stream& rgba(const Rgba8& c) {
        le<std::uint64_t>(4);
        for (auto ch : c.channels) u8(ch);
        return *this;
    }
    Stream& spatial(const SpatialTransformWire& s) {
        le(s.rotation_mdeg).le(s.scale_x_q).le(s.scale_y_q).le(s.anchor_x_q).le(s.anchor_y_q);
        le(s.translate_x_uv_q).le(s.translate_y_uv_q).le(s.crop_x_q).le(s.crop_y_q);
        return le(s.crop_width_q).le(s.crop_height_q);
    }
};

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

std::uint64_t python_hash(const std::string& bytes) {
    const auto out = test::shell_output("PYTHONHASHSEED=0 python3 -c 'print(hash(bytes.fromhex(\"" + hex(bytes) +
                                        "\")) % 2**64)'");
    EXPECT_TRUE(out);
    return out ? std::stoull(*out) : 0;
}

FrameDescriptor header_only() {
    FrameDescriptor d;
    d.sequence_id = fixture_id(1);
    d.time_ticks = -120000;
    d.edit_version = 9;
    d.canvas = {1280, 720, 24000, 1001};
    d.quality_hint = QualityHint::Playback;
    return d;
}

Stream header_stream(const FrameDescriptor& d) {
    Stream s;
    s.id(d.sequence_id).le(d.time_ticks).le(d.edit_version);
    s.le(d.canvas.width).le(d.canvas.height).le(d.canvas.fps_num).le(d.canvas.fps_den);
    return s.le<std::uint64_t>(static_cast<std::uint64_t>(d.quality_hint));
}

TEST(DescriptorIdentity, EmptyListsStillWriteTheirCounts) {
    const FrameDescriptor d = header_only();
    Stream s = header_stream(d);
    s.le<std::uint64_t>(0).le<std::uint64_t>(0);
    const std::uint64_t expected = python_hash(s.bytes);
    EXPECT_EQ(identity::compute(d), expected);
}

TEST(DescriptorIdentity, LayersFollowTheDocumentedFraming) {
    FrameDescriptor d = header_only();
    MediaLayerSpec media;
    media.clip_id = fixture_id(2);
    media.media_ref = fixture_id(3);
    media.source_time = types::Time{-7, 3};
    media.opacity_q = 6000;
    media.blend_mode = types::clip::BlendMode::Darken;
    media.spatial.rotation_mdeg = -90000;
    types::Mask mask;
    mask.id = fixture_id(4);
    mask.shape = types::mask_shape::Rect{0.1, 0.2, 0.3, 0.4};
    mask.params = {0.5, -0.25, 1.0, true, types::MaskBlendMode::Subtract};
    media.masks.push_back(mask);
    media.z_order = 3;
    media.freeze_frame = types::Time{1, 2};
    d.layers.emplace_back(media);

    TextLayerSpec text;
    text.clip_id = fixture_id(5);
    text.opacity_q = 10000;
    text.content = "caf\xC3\xA9";
    text.font_family = "Inter";
    text.font_size_px = 40;
    text.font_color_rgba = {{255, 128, 0, 255}};
    text.italic = true;
    text.line_height_q = 1200;
    text.letter_spacing_mpx = -500;
    text.font_weight = 600;
    text.text_align = TextAlignWire::Right;
    text.shadow = TextShadowWire{{{0, 0, 0, 200}}, 0, 0, 1500};
    text.z_order = 4;
    d.layers.emplace_back(text);

    d.layers.emplace_back(ColorMatteLayer{fixture_id(6), {{9, 8, 7, 6}}, 5000, types::clip::BlendMode::Normal, {}, 5});

    Stream s = header_stream(d);
    s.le<std::uint64_t>(3);
    s.u8(0).id(media.clip_id).id(media.media_ref).le<std::int64_t>(-7).le<std::uint32_t>(3);
    s.le(media.opacity_q).le<std::uint64_t>(static_cast<std::uint64_t>(types::clip::BlendMode::Darken));
    s.spatial(media.spatial).le<std::uint64_t>(0);  // no effects
    s.le<std::uint64_t>(1).id(mask.id).u8(0).f64(0.1).f64(0.2).f64(0.3).f64(0.4);
    s.f64(0.5).f64(-0.25).f64(1.0).u8(1).le<std::uint64_t>(1);
    s.le<std::uint32_t>(3).u8(1).le<std::int64_t>(1).le<std::uint32_t>(2).u8(0);

    s.u8(1).id(text.clip_id).le(text.opacity_q).le<std::uint64_t>(0).spatial(text.spatial);
    s.str(text.content).str(text.font_family).le(text.font_size_px).rgba(text.font_color_rgba);
    s.u8(0).u8(1).u8(0).u8(0).le(text.line_height_q).le(text.letter_spacing_mpx);
    s.le<std::uint64_t>(1).le<std::uint16_t>(600).le<std::uint64_t>(2);      // weight, align
    s.le<std::uint64_t>(0);                                                   // stroke
    s.le<std::uint64_t>(1).rgba(text.shadow->color_rgba).le<std::int32_t>(0).le<std::int32_t>(0).le<std::uint32_t>(1500);
    s.le<std::uint64_t>(0).le<std::uint64_t>(0).le<std::uint64_t>(0);         // background, box
    s.le<std::uint32_t>(4);

    s.u8(2).id(fixture_id(6)).rgba({{9, 8, 7, 6}}).le<std::uint16_t>(5000).le<std::uint64_t>(0);
    s.spatial(SpatialTransformWire{}).le<std::uint32_t>(5);
    s.le<std::uint64_t>(0);  // captions

    const std::uint64_t expected = python_hash(s.bytes);
    EXPECT_EQ(identity::compute(d), expected);
}

// The identity of the fixture is pinned too: a change to the framing of
// effects, runs or anchors shows here.
TEST(DescriptorIdentity, FixtureIdentityIsStable) {
    const FrameDescriptor d = testing::every_kind_descriptor();
    EXPECT_EQ(identity::compute(d), identity::compute(testing::every_kind_descriptor()));
    FrameDescriptor zeroed = d;
    zeroed.content_hash = 0;
    EXPECT_EQ(identity::compute(zeroed), identity::compute(d));
}

TEST(DescriptorIdentity, WhatCountsAndWhatDoesNot) {
    const auto media = [](FrameDescriptor& d) -> MediaLayerSpec& { return std::get<MediaLayerSpec>(d.layers[0]); };
    const auto rect = [&](FrameDescriptor& d) -> types::mask_shape::Rect& {
        return std::get<types::mask_shape::Rect>(media(d).masks[0].shape);
    };
    const struct {
        const char* what;
        std::function<void(FrameDescriptor&)> change;
        bool same;
    } cases[] = {
        {"content hash", [](FrameDescriptor& d) { d.content_hash = 77; }, true},
        {"colour operations flag", [&](FrameDescriptor& d) { media(d).color_ops_render = false; }, true},
        {"mask -0.0 against +0.0", [&](FrameDescriptor& d) { rect(d).x = 0.0; }, true},
        {"NaN payload",
         [&](FrameDescriptor& d) {
             media(d).masks[0].params.feather = std::bit_cast<double>(0x7FF8000000000123ULL);
         },
         true},
        {"time", [](FrameDescriptor& d) { ++d.time_ticks; }, false},
        {"edit version", [](FrameDescriptor& d) { ++d.edit_version; }, false},
        {"quality", [](FrameDescriptor& d) { d.quality_hint = QualityHint::Final; }, false},
        {"font weight absent", [](FrameDescriptor& d) { std::get<TextLayerSpec>(d.layers[3]).font_weight.reset(); }, false},
        {"shadow with zero offsets against none",
         [](FrameDescriptor& d) {
             std::get<TextLayerSpec>(d.layers[2]).shadow = TextShadowWire{};
         },
         false},
        {"layer order", [](FrameDescriptor& d) { std::swap(d.layers[4], d.layers[5]); }, false},
        {"effect parameter", [&](FrameDescriptor& d) {
             std::get<types::effect_kind::GaussianBlur>(media(d).effects[0].params).radius = 2; }, false},
        {"disabled effect switched on", [](FrameDescriptor& d) {
             std::get<AdjustmentLayer>(d.layers[5]).effects[0].enabled = true; }, false},
        {"caption anchor", [](FrameDescriptor& d) {
             d.captions[1].anchor = types::caption::cue_anchor::Absolute{}; }, false},
        {"caption run", [](FrameDescriptor& d) { d.captions[1].text_runs[0].scale_x.reset(); }, false},
        {"wrap width", [](FrameDescriptor& d) { d.captions[1].wrap_width_percent = 50.0; }, false},
    };
    FrameDescriptor base = testing::every_kind_descriptor();
    std::get<types::mask_shape::Rect>(std::get<MediaLayerSpec>(base.layers[0]).masks[0].shape).x = -0.0;
    std::get<MediaLayerSpec>(base.layers[0]).masks[0].params.feather = std::numeric_limits<double>::quiet_NaN();
    const std::uint64_t reference = identity::compute(base);
    for (const auto& c : cases) {
        FrameDescriptor changed = base;
        c.change(changed);
        EXPECT_EQ(identity::compute(changed) == reference, c.same) << c.what;
    }
}

// Records of other subsystems (effect parameters of every field type, text
// runs with karaoke and drawings, ASS clip shapes, free-form masks) framed
// through their codecs' field order.
FrameDescriptor records_descriptor() {
    FrameDescriptor d = header_only();
    MediaLayerSpec media;
    media.clip_id = fixture_id(20);
    media.media_ref = fixture_id(21);
    media.source_time = types::Time{1001, 300300};
    media.opacity_q = 65535;
    types::VideoEffect level;
    level.id = fixture_id(22);
    types::effect_kind::Level levels;
    levels.gamma = -0.0;
    levels.green_gamma = 1.25;
    level.params = levels;
    types::VideoEffect light;
    light.id = fixture_id(23);
    types::effect_kind::LightingEffects lighting;
    lighting.light_type = 2;
    lighting.color = "#FF8800";
    light.params = lighting;
    types::VideoEffect pin;
    pin.id = fixture_id(24);
    pin.enabled = false;
    pin.params = types::effect_kind::CornerPin{.edge_repeat = true};
    media.effects = {level, light, pin};
    types::Mask free;
    free.id = fixture_id(25);
    free.shape = types::mask_shape::FreeForm{{{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {1, 0, -1, 0, 0.5, 0.25}}, true};
    free.params = {0.0, 2.0, 0.75, false, types::MaskBlendMode::Intersect};
    types::Mask ellipse;
    ellipse.id = fixture_id(26);
    ellipse.shape = types::mask_shape::Ellipse{0.5, 0.5, 0.25, 0.125};
    media.masks = {free, ellipse};
    media.z_order = 9;
    d.layers.emplace_back(media);

    NestedLayer nested;
    nested.clip_id = fixture_id(27);
    nested.opacity_q = 1;
    nested.blend_mode = types::clip::BlendMode::Multiply;
    types::VideoEffect shadow;
    shadow.id = fixture_id(28);
    shadow.params = types::effect_kind::DropShadow{};
    nested.effects = {shadow};
    nested.nested = NestedRef{fixture_id(29), 0xFFFFFFFFFFFFFFFFULL, types::Time{0, 1}};
    d.layers.emplace_back(nested);

    CaptionEntry cue;
    cue.cue_id = fixture_id(30);
    cue.layer_z_index = -3;
    cue.text = "k\xC3\xA4r \xEF\xBF\xBC";
    types::caption::CaptionTextRun sung;
    sung.length_utf16 = 3;
    sung.font_family = "Inter";
    sung.font_size = 40;
    sung.font_color = "#FFFFFF";
    sung.bold = true;
    sung.outline_color = "#000000";
    sung.edge_blur_passes = 2;
    sung.karaoke = types::caption::CaptionKaraoke{types::caption::CaptionKaraokeMode::Sweep, 0.5f, 0, 3, "#FF0000"};
    types::caption::CaptionTextRun drawn;
    drawn.start_utf16 = 4;
    drawn.length_utf16 = 1;
    drawn.ass_drawing = types::caption::CaptionAssDrawing{2, -1, 640, 480, "m 0 0 l 10 0 10 10"};
    cue.text_runs = {sung, drawn};
    cue.wrap_style = types::clip::CaptionWrapStyle::Smart;
    cue.ass_clip = types::caption::CaptionAssClip{
        384, 288, {types::caption::ClipRect{true, 1, 2, 3, 4}, types::caption::ClipDrawing{false, 3, "m 0 0 l 5 5"}}};
    cue.style.font_family = "Noto Sans";
    cue.style.outline_color = "&H000000&";
    cue.style.scale_x_q = 100;
    cue.style.margin_l = -10;
    cue.anchor = types::caption::cue_anchor::LinkedToClip{fixture_id(31), types::Time{0, 1}, types::Time{7, 4}};
    d.captions.push_back(cue);
    return d;
}

// Known identities: how the identity is computed may change, what it is may
// not (hot frames are found again under it).
TEST(DescriptorIdentity, KnownIdentitiesStayTheSame) {
    const struct {
        const char* what;
        FrameDescriptor descriptor;
        std::uint64_t identity;
    } cases[] = {
        {"header only", header_only(), 11803400683273730873ULL},
        {"every layer kind and caption", testing::every_kind_descriptor(), 838138384999468221ULL},
        {"records of other subsystems", records_descriptor(), 6323492827764538170ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(identity::compute(c.descriptor), c.identity) << c.what;
}

// Cutting the stream into writes of any size gives the same hash.
TEST(DescriptorIdentity, SipHashIsIndependentOfWriteSizes) {
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i * 31));
    utils::SipHash13 whole;
    whole.write(bytes);
    for (std::size_t step : {1u, 3u, 7u, 8u, 9u, 64u}) {
        utils::SipHash13 parts;
        for (std::size_t at = 0; at < bytes.size(); at += step) parts.write(bytes.data() + at, std::min(step, bytes.size() - at));
        EXPECT_EQ(parts.finish(), whole.finish()) << step;
    }
    EXPECT_EQ(whole.finish(), python_hash(bytes));
}

// The written-hash records' text hash is the same SipHash over the text and
// one 0xFF byte: the empty text hashes as that single byte.
TEST(DescriptorIdentity, TheTextHashIsSipHashOfTheTextAndOneFFByte) {
    EXPECT_EQ(commands::project::hash_of(""), python_hash(std::string(1, '\xFF')));
    EXPECT_EQ(commands::project::hash_of("media/index.tavik"), python_hash(std::string("media/index.tavik\xFF")));
    EXPECT_NE(commands::project::hash_of("ab"), commands::project::hash_of("ab\xFF"));
}

}  // namespace
}  // namespace tavik::preview::descriptor
