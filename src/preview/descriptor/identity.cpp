#include "preview/descriptor/identity.hpp"

#include <bit>
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "preview/descriptor/frame_descriptor.hpp"
#include "types/video_effect.hpp"

namespace tavik::preview::descriptor::identity {
namespace {

using utils::SipHash13;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

void put_u8(SipHash13& h, std::uint8_t v) { h.write_u8(v); }
void put_bool(SipHash13& h, bool v) { h.write_u8(v ? 1 : 0); }
void put_count(SipHash13& h, std::size_t n) { h.write_le<std::uint64_t>(n); }
void put_uuid(SipHash13& h, const utils::Uuid& id) { h.write(id.bytes().data(), id.bytes().size()); }
void put_string(SipHash13& h, std::string_view s) {
    h.write(s);
    h.write_u8(0xFF);
}
template <class E>
void put_enum(SipHash13& h, E e) {
    h.write_le<std::uint64_t>(static_cast<std::uint64_t>(e));
}
// Equal pictures must not differ by bit-level noise: one NaN, one zero.
void put_canonical(SipHash13& h, double v) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    if (std::isnan(v)) {
        bits = 0x7FF8000000000001ULL;
    } else if (v == 0) {
        bits = 0;
    }
    h.write_le(bits);
}
void put_raw(SipHash13& h, double v) { h.write_le(std::bit_cast<std::uint64_t>(v)); }
void put_raw(SipHash13& h, float v) { h.write_le(std::bit_cast<std::uint32_t>(v)); }
void put_time(SipHash13& h, const types::Time& t) {
    h.write_le<std::int64_t>(t.num);
    h.write_le<std::uint32_t>(t.den);
}
void put_rgba(SipHash13& h, const Rgba8& c) {
    put_count(h, 4);
    h.write(c.channels.data(), 4);
}
void put_spatial(SipHash13& h, const SpatialTransformWire& s) {
    h.write_le(s.rotation_mdeg);
    h.write_le(s.scale_x_q);
    h.write_le(s.scale_y_q);
    h.write_le(s.anchor_x_q);
    h.write_le(s.anchor_y_q);
    h.write_le(s.translate_x_uv_q);
    h.write_le(s.translate_y_uv_q);
    h.write_le(s.crop_x_q);
    h.write_le(s.crop_y_q);
    h.write_le(s.crop_width_q);
    h.write_le(s.crop_height_q);
}
// Long optional form: an 8-byte presence word.
template <class T, class F>
void put_long_optional(SipHash13& h, const std::optional<T>& v, F&& put) {
    if (!v) {
        h.write_le<std::uint64_t>(0);
        return;
    }
    h.write_le<std::uint64_t>(1);
    put(*v);
}
// Short optional form: a presence byte.
template <class T, class F>
void put_short_optional(SipHash13& h, const std::optional<T>& v, F&& put) {
    if (!v) {
        h.write_u8(0);
        return;
    }
    h.write_u8(1);
    put(*v);
}

// A record of another subsystem, by its codec's field order: integers at
// their width, 64-bit floats canonical, 32-bit floats raw, strings with
// their terminator, enumerations and variant alternatives by index, lists
// with their count, optional values with a presence marker (`Long`: 8 bytes).
template <bool Long, class T>
void feed(SipHash13& h, const T& v);

template <bool Long, class T>
void feed_fields(SipHash13& h, const T& v) {
    const auto& fields = json::Codec<T>::fields;
    std::apply([&](const auto&... f) { (feed<Long>(h, v.*(f.member)), ...); }, fields);
}

template <bool Long, class T>
void feed(SipHash13& h, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        put_bool(h, v);
    } else if constexpr (std::is_enum_v<T>) {
        put_enum(h, v);
    } else if constexpr (std::is_integral_v<T>) {
        h.write_le(v);
    } else if constexpr (std::is_same_v<T, double>) {
        put_canonical(h, v);
    } else if constexpr (std::is_same_v<T, float>) {
        put_raw(h, v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        put_string(h, v);
    } else if constexpr (std::is_same_v<T, utils::Uuid>) {
        put_uuid(h, v);
    } else if constexpr (std::is_same_v<T, types::Time>) {
        put_time(h, v);
    } else if constexpr (is_optional<T>::value) {
        const auto put = [&](const auto& x) { feed<Long>(h, x); };
        if constexpr (Long) {
            put_long_optional(h, v, put);
        } else {
            put_short_optional(h, v, put);
        }
    } else if constexpr (is_vector<T>::value) {
        put_count(h, v.size());
        for (const auto& x : v) feed<Long>(h, x);
    } else if constexpr (is_variant<T>::value) {
        put_count(h, v.index());
        std::visit([&](const auto& x) { feed<Long>(h, x); }, v);
    } else {
        feed_fields<Long>(h, v);
    }
}

void put_effects(SipHash13& h, const std::vector<types::VideoEffect>& effects) {
    put_count(h, effects.size());
    for (const types::VideoEffect& e : effects) hash_video_effect(h, e);
}

void put_mask(SipHash13& h, const types::Mask& mask) {
    put_uuid(h, mask.id);
    if (const auto* free = std::get_if<types::mask_shape::FreeForm>(&mask.shape)) {
        put_u8(h, 2);
        put_bool(h, free->closed);
        put_count(h, free->points.size());
        for (const types::BezierPoint& p : free->points) {
            for (const double v : {p.x, p.y, p.in_x, p.in_y, p.out_x, p.out_y}) put_canonical(h, v);
        }
    } else if (const auto* rect = std::get_if<types::mask_shape::Rect>(&mask.shape)) {
        put_u8(h, 0);
        for (const double v : {rect->x, rect->y, rect->width, rect->height}) put_canonical(h, v);
    } else {
        const auto& e = std::get<types::mask_shape::Ellipse>(mask.shape);
        put_u8(h, 1);
        for (const double v : {e.center_x, e.center_y, e.radius_x, e.radius_y}) put_canonical(h, v);
    }
    put_canonical(h, mask.params.feather);
    put_canonical(h, mask.params.expansion);
    put_canonical(h, mask.params.opacity);
    put_bool(h, mask.params.inverted);
    put_enum(h, mask.params.blend_mode);
}

void put_layer(SipHash13& h, const MediaLayerSpec& m) {
    put_u8(h, 0);
    put_uuid(h, m.clip_id);
    put_uuid(h, m.media_ref);
    put_time(h, m.source_time);
    h.write_le(m.opacity_q);
    put_enum(h, m.blend_mode);
    put_spatial(h, m.spatial);
    put_effects(h, m.effects);
    put_count(h, m.masks.size());
    for (const types::Mask& mask : m.masks) put_mask(h, mask);
    h.write_le(m.z_order);
    put_short_optional(h, m.freeze_frame, [&](const types::Time& t) { put_time(h, t); });
    put_short_optional(h, m.transition_mask, [&](const TransitionMaskWire& t) {
        h.write_le(t.kind);
        h.write_le(t.progress_q);
    });
}

void put_layer(SipHash13& h, const TextLayerSpec& t) {
    put_u8(h, 1);
    put_uuid(h, t.clip_id);
    h.write_le(t.opacity_q);
    put_enum(h, t.blend_mode);
    put_spatial(h, t.spatial);
    put_string(h, t.content);
    put_string(h, t.font_family);
    h.write_le(t.font_size_px);
    put_rgba(h, t.font_color_rgba);
    put_bool(h, t.bold);
    put_bool(h, t.italic);
    put_bool(h, t.underline);
    put_bool(h, t.strikeout);
    h.write_le(t.line_height_q);
    h.write_le(t.letter_spacing_mpx);
    put_long_optional(h, t.font_weight, [&](std::uint16_t w) { h.write_le(w); });
    put_enum(h, t.text_align);
    put_long_optional(h, t.stroke, [&](const TextStrokeWire& s) {
        put_rgba(h, s.color_rgba);
        h.write_le(s.width_mpx);
        put_enum(h, s.position);
    });
    put_long_optional(h, t.shadow, [&](const TextShadowWire& s) {
        put_rgba(h, s.color_rgba);
        h.write_le(s.offset_x_mpx);
        h.write_le(s.offset_y_mpx);
        h.write_le(s.blur_mpx);
    });
    put_long_optional(h, t.background, [&](const TextBackgroundWire& b) {
        put_rgba(h, b.color_rgba);
        h.write_le(b.padding_mpx);
    });
    put_long_optional(h, t.box_width_mpx, [&](std::uint32_t v) { h.write_le(v); });
    put_long_optional(h, t.box_height_mpx, [&](std::uint32_t v) { h.write_le(v); });
    h.write_le(t.z_order);
}

void put_layer(SipHash13& h, const ColorMatteLayer& c) {
    put_u8(h, 2);
    put_uuid(h, c.clip_id);
    put_rgba(h, c.color_rgba);
    h.write_le(c.opacity_q);
    put_enum(h, c.blend_mode);
    put_spatial(h, c.spatial);
    h.write_le(c.z_order);
}

void put_layer(SipHash13& h, const AdjustmentLayer& a) {
    put_u8(h, 3);
    put_uuid(h, a.clip_id);
    h.write_le(a.opacity_q);
    put_enum(h, a.blend_mode);
    put_effects(h, a.effects);
    h.write_le(a.z_order);
}

void put_layer(SipHash13& h, const NestedLayer& n) {
    put_u8(h, 4);
    put_uuid(h, n.clip_id);
    h.write_le(n.opacity_q);
    put_enum(h, n.blend_mode);
    put_spatial(h, n.spatial);
    put_effects(h, n.effects);
    put_uuid(h, n.nested.sub_id);
    h.write_le(n.nested.sub_version);
    put_time(h, n.nested.sub_time);
    h.write_le(n.z_order);
}

void put_caption(SipHash13& h, const CaptionEntry& c) {
    put_uuid(h, c.cue_id);
    h.write_le(c.layer_z_index);
    put_string(h, c.text);
    feed<true>(h, c.text_runs);
    put_enum(h, c.wrap_style);
    put_long_optional(h, c.wrap_width_percent, [&](double v) { put_raw(h, v); });
    put_short_optional(h, c.ass_clip, [&](const types::caption::CaptionAssClip& clip) {
        put_raw(h, clip.play_res_x);
        put_raw(h, clip.play_res_y);
        feed<true>(h, clip.shapes);
    });
    put_short_optional(h, c.ass_origin, [&](const types::caption::CaptionAssOrigin& o) {
        put_raw(h, o.x);
        put_raw(h, o.y);
        put_raw(h, o.play_res_x);
        put_raw(h, o.play_res_y);
    });
    const ResolvedCaptionStyle& s = c.style;
    put_long_optional(h, s.style_id, [&](const utils::Uuid& id) { put_uuid(h, id); });
    put_string(h, s.font_family);
    h.write_le(s.font_size_px);
    put_string(h, s.primary_color);
    put_string(h, s.outline_color);
    put_string(h, s.back_color);
    put_bool(h, s.bold);
    put_bool(h, s.italic);
    put_bool(h, s.underline);
    put_bool(h, s.strikeout);
    for (const std::int32_t v : {s.scale_x_q, s.scale_y_q, s.spacing_mpx, s.angle_mdeg, s.outline_mpx, s.shadow_mpx}) {
        h.write_le(v);
    }
    put_enum(h, s.border_style);
    put_enum(h, s.alignment);
    h.write_le(s.margin_l);
    h.write_le(s.margin_r);
    h.write_le(s.margin_v);
    // The anchor enters as its compact JSON; one that cannot be written
    // contributes nothing rather than failing the identity.
    std::string anchor;
    anchor.reserve(128);
    if (json::append_text(anchor, c.anchor)) put_string(h, anchor);
    put_spatial(h, c.spatial);
}

}  // namespace

void hash_video_effect(SipHash13& h, const types::VideoEffect& effect) {
    put_uuid(h, effect.id);
    put_bool(h, effect.enabled);
    put_string(h, types::kVideoEffectKindNames[effect.params.index()]);
    std::visit([&](const auto& params) { feed_fields<false>(h, params); }, effect.params);
}

std::uint64_t compute(const FrameDescriptor& d) {
    SipHash13 h;
    put_uuid(h, d.sequence_id);
    h.write_le(d.time_ticks);
    h.write_le(d.edit_version);
    h.write_le(d.canvas.width);
    h.write_le(d.canvas.height);
    h.write_le(d.canvas.fps_num);
    h.write_le(d.canvas.fps_den);
    put_enum(h, d.quality_hint);
    put_count(h, d.layers.size());
    for (const DescriptorLayer& layer : d.layers) {
        std::visit([&](const auto& l) { put_layer(h, l); }, layer);
    }
    put_count(h, d.captions.size());
    for (const CaptionEntry& c : d.captions) put_caption(h, c);
    return h.finish();
}

}  // namespace tavik::preview::descriptor::identity
