#include "preview/descriptor/identity.hpp"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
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

// The stream is a few bytes per field; handing each field to the hasher on
// its own costs more than the hashing. Fields are gathered in a block on the
// stack and the hasher gets whole blocks (the hash does not depend on how
// the stream is cut).
class Feed {
public:
    explicit Feed(SipHash13& hasher) : hasher_(hasher) {}
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    void flush() {
        if (used_ > 0) hasher_.write(block_, used_);
        used_ = 0;
    }
    void bytes(const void* data, std::size_t size) {
        if (size > kBlock - used_) {
            flush();
            if (size >= kBlock) {
                hasher_.write(data, size);
                return;
            }
        }
        std::memcpy(block_ + used_, data, size);
        used_ += size;
    }
    // An integer at its own width, little-endian.
    template <class T>
        requires std::is_integral_v<T>
    void le(T value) {
        if (sizeof(T) > kBlock - used_) flush();
        using U = std::make_unsigned_t<T>;
        const U u = static_cast<U>(value);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(block_ + used_, &u, sizeof(T));
        } else {
            for (std::size_t i = 0; i < sizeof(T); ++i) block_[used_ + i] = static_cast<unsigned char>(u >> (8 * i));
        }
        used_ += sizeof(T);
    }
    void u8(std::uint8_t v) { le(v); }

    // A stretch of fixed-size fields of at most `size` bytes in all, written
    // straight into the block after one check: `write` gets a Run.
    template <class F>
    void run(std::size_t size, F&& write) {
        if (size > kBlock - used_) flush();
        Run r(block_ + used_, size);
        write(r);
        used_ += r.written();
    }

    class Run {
    public:
        void bytes(const void* data, std::size_t size) {
            std::memcpy(take(size), data, size);
        }
        template <class T>
            requires std::is_integral_v<T>
        void le(T value) {
            using U = std::make_unsigned_t<T>;
            const U u = static_cast<U>(value);
            unsigned char* out = take(sizeof(T));
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(out, &u, sizeof(T));
            } else {
                for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
            }
        }
        void u8(std::uint8_t v) { le(v); }

    private:
        friend class Feed;
        Run(unsigned char* at, [[maybe_unused]] std::size_t size) : start_(at), at_(at) {
#ifndef NDEBUG
            end_ = at + size;
#endif
        }
        unsigned char* take(std::size_t size) {
            unsigned char* out = at_;
            at_ += size;
            assert(at_ <= end_ && "a run wrote more than it announced");
            return out;
        }
        std::size_t written() const { return static_cast<std::size_t>(at_ - start_); }

        unsigned char* start_;
        unsigned char* at_;
#ifndef NDEBUG
        unsigned char* end_;
#endif
    };

private:
    static constexpr std::size_t kBlock = 2048;
    SipHash13& hasher_;
    std::size_t used_ = 0;
    unsigned char block_[kBlock];
};

// Sizes of the fixed-size items, for runs.
constexpr std::size_t kUuidBytes = 16;
constexpr std::size_t kEnumBytes = 8;
constexpr std::size_t kCountBytes = 8;
constexpr std::size_t kTimeBytes = 8 + 4;
constexpr std::size_t kRgbaBytes = kCountBytes + 4;
constexpr std::size_t kSpatialBytes = 11 * 4;
static_assert(sizeof(SpatialTransformWire) == kSpatialBytes);

// The primitives write to the Feed or to a Run of it.
template <class W>
void put_u8(W& h, std::uint8_t v) { h.u8(v); }
template <class W>
void put_bool(W& h, bool v) { h.u8(v ? 1 : 0); }
template <class W>
void put_count(W& h, std::size_t n) { h.template le<std::uint64_t>(n); }
template <class W>
void put_uuid(W& h, const utils::Uuid& id) { h.bytes(id.bytes().data(), kUuidBytes); }
void put_string(Feed& h, std::string_view s) {
    h.bytes(s.data(), s.size());
    h.u8(0xFF);
}
template <class W, class E>
void put_enum(W& h, E e) {
    h.template le<std::uint64_t>(static_cast<std::uint64_t>(e));
}
// Equal pictures must not differ by bit-level noise: one NaN, one zero.
template <class W>
void put_canonical(W& h, double v) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    if (std::isnan(v)) {
        bits = 0x7FF8000000000001ULL;
    } else if (v == 0) {
        bits = 0;
    }
    h.le(bits);
}
void put_raw(Feed& h, double v) { h.le(std::bit_cast<std::uint64_t>(v)); }
void put_raw(Feed& h, float v) { h.le(std::bit_cast<std::uint32_t>(v)); }
template <class W>
void put_time(W& h, const types::Time& t) {
    h.template le<std::int64_t>(t.num);
    h.template le<std::uint32_t>(t.den);
}
template <class W>
void put_rgba(W& h, const Rgba8& c) {
    put_count(h, 4);
    h.bytes(c.channels.data(), 4);
}
// The wire's fields lie in stream order, 4 bytes each, without padding: on a
// little-endian machine its bytes are its stream.
constexpr bool kSpatialBytesAreItsStream =
    std::endian::native == std::endian::little && std::is_standard_layout_v<SpatialTransformWire> &&
    offsetof(SpatialTransformWire, rotation_mdeg) == 0 && offsetof(SpatialTransformWire, scale_x_q) == 4 &&
    offsetof(SpatialTransformWire, scale_y_q) == 8 && offsetof(SpatialTransformWire, anchor_x_q) == 12 &&
    offsetof(SpatialTransformWire, anchor_y_q) == 16 && offsetof(SpatialTransformWire, translate_x_uv_q) == 20 &&
    offsetof(SpatialTransformWire, translate_y_uv_q) == 24 && offsetof(SpatialTransformWire, crop_x_q) == 28 &&
    offsetof(SpatialTransformWire, crop_y_q) == 32 && offsetof(SpatialTransformWire, crop_width_q) == 36 &&
    offsetof(SpatialTransformWire, crop_height_q) == 40;

template <class W>
void put_spatial(W& h, const SpatialTransformWire& s) {
    if constexpr (kSpatialBytesAreItsStream) {
        h.bytes(&s, kSpatialBytes);
        return;
    }
    h.le(s.rotation_mdeg);
    h.le(s.scale_x_q);
    h.le(s.scale_y_q);
    h.le(s.anchor_x_q);
    h.le(s.anchor_y_q);
    h.le(s.translate_x_uv_q);
    h.le(s.translate_y_uv_q);
    h.le(s.crop_x_q);
    h.le(s.crop_y_q);
    h.le(s.crop_width_q);
    h.le(s.crop_height_q);
}
// Long optional form: an 8-byte presence word.
template <class W, class T, class F>
void put_long_optional(W& h, const std::optional<T>& v, F&& put) {
    if (!v) {
        h.template le<std::uint64_t>(0);
        return;
    }
    h.template le<std::uint64_t>(1);
    put(*v);
}
// Short optional form: a presence byte.
template <class W, class T, class F>
void put_short_optional(W& h, const std::optional<T>& v, F&& put) {
    if (!v) {
        h.u8(0);
        return;
    }
    h.u8(1);
    put(*v);
}

// A record of another subsystem, by its codec's field order: integers at
// their width, 64-bit floats canonical, 32-bit floats raw, strings with
// their terminator, enumerations and variant alternatives by index, lists
// with their count, optional values with a presence marker (`Long`: 8 bytes).
template <bool Long, class T>
void feed(Feed& h, const T& v);

template <bool Long, class T>
void feed_fields(Feed& h, const T& v) {
    const auto& fields = json::Codec<T>::fields;
    std::apply([&](const auto&... f) { (feed<Long>(h, v.*(f.member)), ...); }, fields);
}

template <bool Long, class T>
void feed(Feed& h, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        put_bool(h, v);
    } else if constexpr (std::is_enum_v<T>) {
        put_enum(h, v);
    } else if constexpr (std::is_integral_v<T>) {
        h.le(v);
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

void put_effect(Feed& h, const types::VideoEffect& effect) {
    put_uuid(h, effect.id);
    put_bool(h, effect.enabled);
    put_string(h, types::kVideoEffectKindNames[effect.params.index()]);
    std::visit([&](const auto& params) { feed_fields<false>(h, params); }, effect.params);
}

void put_effects(Feed& h, const std::vector<types::VideoEffect>& effects) {
    put_count(h, effects.size());
    for (const types::VideoEffect& e : effects) put_effect(h, e);
}

void put_mask(Feed& h, const types::Mask& mask) {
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

void put_layer(Feed& h, const MediaLayerSpec& m) {
    constexpr std::size_t kHead = 1 + 2 * kUuidBytes + kTimeBytes + 2 + kEnumBytes + kSpatialBytes + kCountBytes;
    h.run(kHead, [&](Feed::Run& r) {
        put_u8(r, 0);
        put_uuid(r, m.clip_id);
        put_uuid(r, m.media_ref);
        put_time(r, m.source_time);
        r.le(m.opacity_q);
        put_enum(r, m.blend_mode);
        put_spatial(r, m.spatial);
        put_count(r, m.effects.size());
    });
    for (const types::VideoEffect& e : m.effects) put_effect(h, e);
    put_count(h, m.masks.size());
    for (const types::Mask& mask : m.masks) put_mask(h, mask);
    constexpr std::size_t kTail = 4 + 1 + kTimeBytes + 1 + 4 + 2;
    h.run(kTail, [&](Feed::Run& r) {
        r.le(m.z_order);
        put_short_optional(r, m.freeze_frame, [&](const types::Time& t) { put_time(r, t); });
        put_short_optional(r, m.transition_mask, [&](const TransitionMaskWire& t) {
            r.le(t.kind);
            r.le(t.progress_q);
        });
    });
}

void put_layer(Feed& h, const TextLayerSpec& t) {
    put_u8(h, 1);
    put_uuid(h, t.clip_id);
    h.le(t.opacity_q);
    put_enum(h, t.blend_mode);
    put_spatial(h, t.spatial);
    put_string(h, t.content);
    put_string(h, t.font_family);
    h.le(t.font_size_px);
    put_rgba(h, t.font_color_rgba);
    put_bool(h, t.bold);
    put_bool(h, t.italic);
    put_bool(h, t.underline);
    put_bool(h, t.strikeout);
    h.le(t.line_height_q);
    h.le(t.letter_spacing_mpx);
    put_long_optional(h, t.font_weight, [&](std::uint16_t w) { h.le(w); });
    put_enum(h, t.text_align);
    put_long_optional(h, t.stroke, [&](const TextStrokeWire& s) {
        put_rgba(h, s.color_rgba);
        h.le(s.width_mpx);
        put_enum(h, s.position);
    });
    put_long_optional(h, t.shadow, [&](const TextShadowWire& s) {
        put_rgba(h, s.color_rgba);
        h.le(s.offset_x_mpx);
        h.le(s.offset_y_mpx);
        h.le(s.blur_mpx);
    });
    put_long_optional(h, t.background, [&](const TextBackgroundWire& b) {
        put_rgba(h, b.color_rgba);
        h.le(b.padding_mpx);
    });
    put_long_optional(h, t.box_width_mpx, [&](std::uint32_t v) { h.le(v); });
    put_long_optional(h, t.box_height_mpx, [&](std::uint32_t v) { h.le(v); });
    h.le(t.z_order);
}

void put_layer(Feed& h, const ColorMatteLayer& c) {
    h.run(1 + kUuidBytes + kRgbaBytes + 2 + kEnumBytes + kSpatialBytes + 4, [&](Feed::Run& r) {
        put_u8(r, 2);
        put_uuid(r, c.clip_id);
        put_rgba(r, c.color_rgba);
        r.le(c.opacity_q);
        put_enum(r, c.blend_mode);
        put_spatial(r, c.spatial);
        r.le(c.z_order);
    });
}

void put_layer(Feed& h, const AdjustmentLayer& a) {
    put_u8(h, 3);
    put_uuid(h, a.clip_id);
    h.le(a.opacity_q);
    put_enum(h, a.blend_mode);
    put_effects(h, a.effects);
    h.le(a.z_order);
}

void put_layer(Feed& h, const NestedLayer& n) {
    put_u8(h, 4);
    put_uuid(h, n.clip_id);
    h.le(n.opacity_q);
    put_enum(h, n.blend_mode);
    put_spatial(h, n.spatial);
    put_effects(h, n.effects);
    put_uuid(h, n.nested.sub_id);
    h.le(n.nested.sub_version);
    put_time(h, n.nested.sub_time);
    h.le(n.z_order);
}

// `anchor` is scratch for the anchor's text, kept between captions.
void put_caption(Feed& h, const CaptionEntry& c, std::string& anchor) {
    put_uuid(h, c.cue_id);
    h.le(c.layer_z_index);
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
    h.le(s.font_size_px);
    put_string(h, s.primary_color);
    put_string(h, s.outline_color);
    put_string(h, s.back_color);
    put_bool(h, s.bold);
    put_bool(h, s.italic);
    put_bool(h, s.underline);
    put_bool(h, s.strikeout);
    for (const std::int32_t v : {s.scale_x_q, s.scale_y_q, s.spacing_mpx, s.angle_mdeg, s.outline_mpx, s.shadow_mpx}) {
        h.le(v);
    }
    put_enum(h, s.border_style);
    put_enum(h, s.alignment);
    h.le(s.margin_l);
    h.le(s.margin_r);
    h.le(s.margin_v);
    // The anchor enters as its compact JSON; one that cannot be written
    // contributes nothing rather than failing the identity.
    anchor.clear();
    if (json::append_text(anchor, c.anchor)) put_string(h, anchor);
    put_spatial(h, c.spatial);
}

}  // namespace

void hash_video_effect(SipHash13& hasher, const types::VideoEffect& effect) {
    Feed h(hasher);
    put_effect(h, effect);
    h.flush();
}

std::uint64_t compute(const FrameDescriptor& d) {
    SipHash13 hasher;
    Feed h(hasher);
    h.run(kUuidBytes + 8 + 8 + 4 * 4 + kEnumBytes + kCountBytes, [&](Feed::Run& r) {
        put_uuid(r, d.sequence_id);
        r.le(d.time_ticks);
        r.le(d.edit_version);
        r.le(d.canvas.width);
        r.le(d.canvas.height);
        r.le(d.canvas.fps_num);
        r.le(d.canvas.fps_den);
        put_enum(r, d.quality_hint);
        put_count(r, d.layers.size());
    });
    for (const DescriptorLayer& layer : d.layers) {
        std::visit([&](const auto& l) { put_layer(h, l); }, layer);
    }
    put_count(h, d.captions.size());
    std::string anchor;
    if (!d.captions.empty()) anchor.reserve(128);
    for (const CaptionEntry& c : d.captions) put_caption(h, c, anchor);
    h.flush();
    return hasher.finish();
}

}  // namespace tavik::preview::descriptor::identity
