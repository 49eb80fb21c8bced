#pragma once
// A descriptor with every layer kind, every optional both present and
// absent, a plain and a styled caption cue, escapes, multi-byte text and
// floats whose spelling matters. Its canonical bytes are committed under
// tests/data/preview/descriptor/canonical.json.

#include <limits>

#include "preview/descriptor/frame_descriptor.hpp"
#include "types/caption/cue_anchor.hpp"
#include "types/mask.hpp"
#include "types/video_effect.hpp"

namespace tavik::preview::descriptor::testing {

inline utils::Uuid fixture_id(int n) {
    utils::Uuid::Bytes b{};
    b[0] = 0x10;
    b[6] = 0x40;
    b[8] = 0x80;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return utils::Uuid(b);
}

inline FrameDescriptor every_kind_descriptor() {
    FrameDescriptor d;
    d.sequence_id = fixture_id(1);
    d.time_ticks = 180180;
    d.edit_version = 42;
    d.canvas = {1920, 1080, 30000, 1001};
    d.quality_hint = QualityHint::Scrub;
    d.content_hash = 0x1234;

    MediaLayerSpec media;
    media.clip_id = fixture_id(2);
    media.media_ref = fixture_id(3);
    media.source_time = types::Time{3, 2};
    media.opacity_q = 10000;
    media.spatial.rotation_mdeg = -12500;
    media.spatial.translate_x_uv_q = 250000;
    types::VideoEffect blur;
    blur.id = fixture_id(4);
    blur.params = types::effect_kind::GaussianBlur{1e16};
    media.effects.push_back(blur);
    types::Mask mask;
    mask.id = fixture_id(5);
    mask.shape = types::mask_shape::Rect{-0.0, 0.25, 0.5, 0.5};
    mask.params.feather = 1e-7;
    mask.params.opacity = 1.0;
    media.masks.push_back(mask);
    media.color_ops_render = true;
    media.z_order = 0;
    media.freeze_frame = types::Time{1, 3};
    media.transition_mask = TransitionMaskWire{1, 5000};
    d.layers.emplace_back(media);

    MediaLayerSpec plain_media;
    plain_media.clip_id = fixture_id(6);
    plain_media.media_ref = fixture_id(3);
    plain_media.source_time = types::Time{0, 1};
    plain_media.opacity_q = 5000;
    plain_media.blend_mode = types::clip::BlendMode::Screen;
    plain_media.z_order = 1;
    d.layers.emplace_back(plain_media);

    TextLayerSpec bare;
    bare.clip_id = fixture_id(7);
    bare.content = "say \"hi\"\ncaf\xC3\xA9 \x01";
    bare.font_family = "Noto Sans";
    bare.font_size_px = 64;
    bare.font_color_rgba = {{255, 255, 255, 255}};
    bare.line_height_q = 1000;
    bare.text_align = TextAlignWire::Center;
    bare.z_order = 2;
    d.layers.emplace_back(bare);

    TextLayerSpec full = bare;
    full.clip_id = fixture_id(8);
    full.content = "full";
    full.bold = true;
    full.italic = true;
    full.underline = true;
    full.strikeout = true;
    full.letter_spacing_mpx = -1500;
    full.font_weight = 700;
    full.text_align = TextAlignWire::Right;
    full.stroke = TextStrokeWire{{{0, 0, 0, 255}}, 2000, StrokePositionWire::Outer};
    full.shadow = TextShadowWire{{{0, 0, 0, 128}}, -3000, 4000, 500};
    full.background = TextBackgroundWire{{{16, 32, 48, 200}}, 8000};
    full.box_width_mpx = 640000;
    full.box_height_mpx = 0;
    d.layers.emplace_back(full);

    d.layers.emplace_back(ColorMatteLayer{fixture_id(9), {{1, 2, 3, 4}}, 10000, types::clip::BlendMode::Normal, {}, 3});

    AdjustmentLayer adjustment;
    adjustment.clip_id = fixture_id(10);
    adjustment.opacity_q = 7500;
    types::VideoEffect glow;
    glow.id = fixture_id(11);
    glow.enabled = false;
    glow.params = types::effect_kind::Glow{};
    adjustment.effects.push_back(glow);
    adjustment.z_order = 4;
    d.layers.emplace_back(adjustment);

    NestedLayer nested;
    nested.clip_id = fixture_id(12);
    nested.nested = NestedRef{fixture_id(13), 7, types::Time{-5, 7}};
    nested.spatial.scale_x_q = 20000;
    nested.spatial.crop_width_q = 5000;
    nested.z_order = 5;
    d.layers.emplace_back(nested);

    CaptionEntry plain;
    plain.cue_id = fixture_id(14);
    plain.text = "plain";
    plain.style.font_family = "Inter";
    plain.style.font_size_px = 48;
    plain.style.primary_color = "#FFFFFFFF";
    plain.anchor = types::caption::cue_anchor::Absolute{};
    d.captions.push_back(plain);

    CaptionEntry styled;
    styled.cue_id = fixture_id(15);
    styled.layer_z_index = 2;
    styled.text = "styled";
    types::caption::CaptionTextRun run;
    run.length_utf16 = 6;
    run.font_family = "Inter";
    run.font_size = 31.5f;
    run.scale_x = 120.0f;
    styled.text_runs.push_back(run);
    styled.wrap_style = types::clip::CaptionWrapStyle::Smart;
    styled.wrap_width_percent = 62.5;
    styled.ass_origin = types::caption::CaptionAssOrigin{10, 20, 384, 288};
    styled.style.style_id = fixture_id(16);
    styled.style.font_family = "Inter";
    styled.style.border_style = types::caption::BorderStyle::OpaqueBox;
    styled.style.alignment = types::caption::AssAlignment::TopRight;
    styled.style.margin_v = 30;
    styled.anchor = types::caption::cue_anchor::LinkedToClip{fixture_id(17), types::Time{1, 2}, types::Time{5, 2}};
    styled.spatial.translate_y_uv_q = -100000;
    d.captions.push_back(styled);
    return d;
}

}  // namespace tavik::preview::descriptor::testing
