#include "preview/descriptor_builder.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <tuple>
#include <vector>

#include "effects/animation_resolve.hpp"
#include "effects/resolve_at.hpp"
#include "html_engine/caption_page.hpp"
#include "effect_filters/video_filter_stack.hpp"
#include "media_catalog/proxy.hpp"
#include "preview/descriptor/descriptor_support.hpp"
#include "preview/descriptor/identity.hpp"
#include "preview/descriptor/opacity.hpp"
#include "preview/descriptor/quantize.hpp"
#include "preview/descriptor/speed_map.hpp"
#include "preview/descriptor/transition_pairing.hpp"
#include "types/caption/document.hpp"
#include "types/caption/projection/projection.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::preview::descriptor {
namespace {

using types::clip::Clip;

// Shown where a clip's media is missing or offline, so the descriptor still
// changes when the media comes back.
constexpr Rgba8 kMissingMediaColor{{74, 32, 32, 255}};
constexpr Rgba8 kWhite{{255, 255, 255, 255}};
constexpr Rgba8 kBlack{{0, 0, 0, 255}};

Rgba8 color_or(std::string_view hex, Rgba8 fallback) {
    Rgba8 out;
    return quantize_color(hex, out) ? out : fallback;
}

std::uint16_t opacity_q_at(const types::AnimatableValue<double>& opacity, double c, double factor = 1.0) {
    const double f = std::isnan(factor) ? 0.0 : std::clamp(factor, 0.0, 1.0);
    return quantize<std::uint16_t>(double(normalized_opacity_at(opacity, c)) * f * 10000);
}

std::uint32_t mpx_unsigned(double px) { return quantize<std::uint32_t>(std::max(px, 0.0) * 1000); }

// The media items of one build, looked up by id as a search from the front
// finds them (the first item with the id). A few lookups search; after that
// the items are indexed once, so a sequence of many clips over many items
// does not search the list per clip. Usability is asked once per item: for
// an offline item it looks at proxy files on disk.
class MediaIndex {
public:
    explicit MediaIndex(std::span<const types::MediaItem> items) : items_(items) {}

    const types::MediaItem* find(const utils::Uuid& id) {
        if (order_.empty() && (items_.size() <= kSearchedItems || ++lookups_ <= kSearchedLookups)) {
            return find_item(items_, id);
        }
        if (order_.empty()) build_order();
        const auto it = std::ranges::lower_bound(order_, id, {}, [&](std::uint32_t i) -> const utils::Uuid& {
            return items_[i].id;
        });
        return it == order_.end() || items_[*it].id != id ? nullptr : &items_[*it];
    }

    // The item by id when it is there and usable.
    const types::MediaItem* find_usable(const utils::Uuid& id) {
        const types::MediaItem* item = find(id);
        return item != nullptr && usable(*item) ? item : nullptr;
    }

    bool usable(const types::MediaItem& item) {
        if (!item.is_offline) return true;
        if (usable_.empty()) usable_.assign(items_.size(), kUnknown);
        std::int8_t& known = usable_[static_cast<std::size_t>(&item - items_.data())];
        if (known == kUnknown) known = media_item_usable(item) ? 1 : 0;
        return known == 1;
    }

private:
    static constexpr std::size_t kSearchedItems = 8;
    static constexpr std::size_t kSearchedLookups = 16;
    static constexpr std::int8_t kUnknown = -1;

    void build_order() {
        order_.resize(items_.size());
        std::iota(order_.begin(), order_.end(), std::uint32_t{0});
        // Stable: of equal ids the earlier item comes first, as a search finds it.
        std::ranges::stable_sort(order_, {}, [&](std::uint32_t i) -> const utils::Uuid& { return items_[i].id; });
    }

    std::span<const types::MediaItem> items_;
    std::vector<std::uint32_t> order_;
    std::vector<std::int8_t> usable_;
    std::size_t lookups_ = 0;
};

template <class T>
bool absent(const std::optional<T>& v) {
    return !v.has_value();
}
template <class T>
bool absent(const std::vector<T>& v) {
    return v.empty();
}

// No correction at all: every member of the record (all listed by its
// codec) absent or empty.
bool ungraded(const types::ColorOps& ops) {
    return std::apply([&](const auto&... f) { return (absent(ops.*(f.member)) && ...); },
                      json::Codec<types::ColorOps>::fields);
}

// Whether a clip's colour operations reach the render. Most clips carry no
// grade at all, and the answer for them is always the same: it is found
// once instead of compiling a filter stack per clip.
bool color_ops_render(const types::ColorOps& ops) {
    static const bool kUngradedRenders = mlt_engine::compiler::color_ops_reach_the_render(types::ColorOps{});
    return ungraded(ops) ? kUngradedRenders : mlt_engine::compiler::color_ops_reach_the_render(ops);
}

// The media layer of a clip whose item is found and usable. Without effects
// the effects and the colour operations are not resolved at all: the layer
// would drop them.
MediaLayerSpec media_layer(const Clip& clip, const types::MediaItem& media, std::uint32_t w, std::uint32_t h,
                           std::uint32_t z, double c, double factor, bool include_effects) {
    MediaLayerSpec out;
    out.clip_id = clip.id;
    out.media_ref = media.id;
    out.source_time = effects::mask_time(resolve_source_time(clip, c));
    out.opacity_q = opacity_q_at(clip.opacity, c, factor);
    out.blend_mode = clip.blend_mode;
    out.spatial = extract_spatial_wire_at(clip.spatial, w, h, c);
    if (include_effects) out.effects = resolve_active_effects(clip.effects, c);
    if (!clip.masks.empty()) {
        const types::Time at = effects::mask_time(c);
        out.masks.reserve(clip.masks.size());
        for (const types::Mask& mask : clip.masks) out.masks.push_back(mask.materialize_at(at));
    }
    out.color_ops_render = include_effects && color_ops_render(clip.color_ops);
    out.z_order = z;
    if (clip.freeze_frame) out.freeze_frame = effects::mask_time(*clip.freeze_frame);
    return out;
}

ColorMatteLayer missing_media_layer(const Clip& clip, std::uint32_t z) {
    ColorMatteLayer out;
    out.clip_id = clip.id;
    out.color_rgba = kMissingMediaColor;
    out.opacity_q = 10000;
    out.blend_mode = types::clip::BlendMode::Normal;
    out.z_order = z;
    return out;
}

TextAlignWire align_wire(types::clip::TextAlign a) {
    switch (a) {
        case types::clip::TextAlign::Left: return TextAlignWire::Left;
        case types::clip::TextAlign::Right: return TextAlignWire::Right;
        case types::clip::TextAlign::Center: break;
    }
    return TextAlignWire::Center;
}

StrokePositionWire stroke_wire(types::clip::StrokePosition p) {
    switch (p) {
        case types::clip::StrokePosition::Inner: return StrokePositionWire::Inner;
        case types::clip::StrokePosition::Outer: return StrokePositionWire::Outer;
        case types::clip::StrokePosition::Center: break;
    }
    return StrokePositionWire::Center;
}

TextLayerSpec text_layer(const types::clip::TextClip& clip, std::uint32_t w, std::uint32_t h, std::uint32_t z,
                         double c) {
    TextLayerSpec out;
    out.clip_id = clip.id;
    out.opacity_q = opacity_q_at(clip.opacity, c);
    out.blend_mode = types::clip::BlendMode::Normal;
    // Position, scale and rotation; the anchor and crop stay neutral.
    types::SpatialOps ops;
    ops.position = clip.position;
    ops.scale = clip.scale;
    ops.rotation = clip.rotation;
    out.spatial = extract_spatial_wire_at(ops, w, h, c);
    out.content = clip.content;
    out.font_family = clip.font_family;
    out.font_size_px = clip.font_size;
    out.font_color_rgba = color_or(clip.font_color, kWhite);
    out.bold = clip.bold;
    out.italic = clip.italic;
    out.underline = clip.underline;
    out.strikeout = clip.strikeout;
    out.line_height_q = quantize<std::int32_t>(double(clip.line_height) * 1000);
    out.letter_spacing_mpx = quantize<std::int32_t>(double(clip.letter_spacing) * 1000);
    out.font_weight = clip.font_weight;
    out.text_align = align_wire(clip.text_align);
    if (clip.stroke) {
        out.stroke = TextStrokeWire{color_or(clip.stroke->color, kWhite), mpx_unsigned(clip.stroke->width),
                                    stroke_wire(clip.stroke->position)};
    }
    if (clip.shadow) {
        out.shadow = TextShadowWire{color_or(clip.shadow->color, kWhite),
                                    quantize<std::int32_t>(clip.shadow->offset_x * 1000),
                                    quantize<std::int32_t>(clip.shadow->offset_y * 1000), mpx_unsigned(clip.shadow->blur)};
    }
    if (clip.background) {
        out.background =
            TextBackgroundWire{color_or(clip.background->color, kWhite), mpx_unsigned(clip.background->padding)};
    }
    if (clip.box_width) out.box_width_mpx = quantize<std::uint32_t>(*clip.box_width * 1000);
    if (clip.box_height) out.box_height_mpx = quantize<std::uint32_t>(*clip.box_height * 1000);
    out.z_order = z;
    return out;
}

ColorMatteLayer matte_layer(const types::clip::ColorMatteClip& clip, std::uint32_t w, std::uint32_t h,
                            std::uint32_t z, double c) {
    ColorMatteLayer out;
    out.clip_id = clip.id;
    out.color_rgba = color_or(clip.color, kBlack);
    out.opacity_q = opacity_q_at(clip.opacity, c);
    out.blend_mode = clip.blend_mode;
    out.spatial = extract_spatial_wire_at(clip.spatial, w, h, c);
    out.z_order = z;
    return out;
}

AdjustmentLayer adjustment_layer(const types::clip::AdjustmentLayerClip& clip, std::uint32_t z, double c,
                                 bool include_effects) {
    AdjustmentLayer out;
    out.clip_id = clip.id;
    out.opacity_q = opacity_q_at(clip.opacity, c);
    out.blend_mode = clip.blend_mode;
    if (include_effects) out.effects = resolve_active_effects(clip.effects, c);
    out.z_order = z;
    return out;
}

NestedLayer nested_layer(const types::clip::NestedClip& clip, std::span<const types::Sequence> sequences,
                         std::uint32_t w, std::uint32_t h, std::uint32_t z, double c, bool include_effects) {
    NestedLayer out;
    out.clip_id = clip.id;
    out.opacity_q = opacity_q_at(clip.opacity, c);
    out.blend_mode = clip.blend_mode;
    out.spatial = extract_spatial_wire_at(clip.spatial, w, h, c);
    if (include_effects) out.effects = resolve_active_effects(clip.effects, c);
    const auto sub = std::ranges::find(sequences, clip.sequence_ref, &types::Sequence::id);
    out.nested = NestedRef{clip.sequence_ref, sub == sequences.end() ? 0 : sub->version, effects::mask_time(c)};
    out.z_order = z;
    return out;
}

bool active_at(const auto& clip, double t) {
    return clip.timeline_in.to_seconds() <= t && t < clip.timeline_out.to_seconds();
}

// The layers of one video track in clip order, media transitions paired as
// the active clip query pairs them.
void track_layers(const types::Track& track, MediaIndex& items, const types::Sequence& seq,
                  std::span<const types::Sequence> sequences, std::uint32_t z, double t, bool include_effects,
                  std::vector<DescriptorLayer>& out) {
    std::vector<utils::Uuid> consumed;
    const auto& clips = track.clips;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& item = clips[i];
        if (const auto* clip = item.get_if<Clip>()) {
            if (!clip->is_enabled || std::ranges::find(consumed, clip->id) != consumed.end()) continue;
            const Clip* next = i + 1 < clips.size() ? clips[i + 1].get_if<Clip>() : nullptr;
            if (next != nullptr && next->is_enabled) {
                if (const auto window = transition_window(*clip, *next, t)) {
                    const types::MediaItem* ma = items.find(clip->media_ref);
                    const types::MediaItem* mb = items.find(next->media_ref);
                    // Both layers are built only from usable items.
                    if (ma != nullptr && mb != nullptr && items.usable(*ma) && items.usable(*mb)) {
                        const double ca = transition_source_offset_secs(
                            *clip, media_duration_secs(*clip, ma->media_info.duration), t, seq.fps);
                        const double cb = transition_source_offset_secs(
                            *next, media_duration_secs(*next, mb->media_info.duration), t, seq.fps);
                        out.emplace_back(media_layer(*clip, *ma, seq.width, seq.height, z, ca, 1.0, include_effects));
                        MediaLayerSpec b = media_layer(*next, *mb, seq.width, seq.height, z, cb,
                                                       window->code == 0 ? window->progress : 1.0, include_effects);
                        if (window->code != 0) {
                            b.transition_mask =
                                TransitionMaskWire{window->code, quantize<std::uint16_t>(window->progress * 10000)};
                        }
                        out.emplace_back(std::move(b));
                        consumed.push_back(next->id);
                        continue;
                    }
                }
            }
            if (!active_at(*clip, t)) continue;
            const types::MediaItem* media = items.find_usable(clip->media_ref);
            if (media == nullptr) {
                out.emplace_back(missing_media_layer(*clip, z));
                continue;
            }
            const double c = t - clip->timeline_in.to_seconds();
            out.emplace_back(media_layer(*clip, *media, seq.width, seq.height, z, c, 1.0, include_effects));
        } else if (const auto* text = item.get_if<types::clip::TextClip>()) {
            if (active_at(*text, t)) {
                out.emplace_back(text_layer(*text, seq.width, seq.height, z, t - text->timeline_in.to_seconds()));
            }
        } else if (const auto* matte = item.get_if<types::clip::ColorMatteClip>()) {
            if (active_at(*matte, t)) {
                out.emplace_back(matte_layer(*matte, seq.width, seq.height, z, t - matte->timeline_in.to_seconds()));
            }
        } else if (const auto* adjustment = item.get_if<types::clip::AdjustmentLayerClip>()) {
            if (active_at(*adjustment, t)) {
                out.emplace_back(
                    adjustment_layer(*adjustment, z, t - adjustment->timeline_in.to_seconds(), include_effects));
            }
        } else if (const auto* nested = item.get_if<types::clip::NestedClip>()) {
            if (active_at(*nested, t)) {
                out.emplace_back(nested_layer(*nested, sequences, seq.width, seq.height, z,
                                              t - nested->timeline_in.to_seconds(), include_effects));
            }
        }
        // Caption clips enter through build_captions.
    }
}

struct ReducedRate {
    std::uint32_t num = 0;
    std::uint32_t den = 1;
};

ReducedRate reduced_rate(double fps) {
    const auto r = utils::frame_rate::approximate_fps_to_rational(fps);
    ReducedRate out{r.numerator, r.denominator};
    if (out.num != 0 && out.den != 0) {
        const std::uint32_t g = std::gcd(out.num, out.den);
        out.num /= g;
        out.den /= g;
    } else if (out.den < 2) {
        out.den = 1;
    }
    return out;
}

}  // namespace

bool media_item_usable(const types::MediaItem& item) {
    if (!item.is_offline) return true;
    const auto proxy = mlt_engine::proxy::current_proxy_path(item);
    return proxy && mlt_engine::proxy::is_synced_proxy(*proxy);
}

std::optional<MediaLayerSpec> build_media_layer_at(const Clip& clip, std::span<const types::MediaItem> items,
                                                   std::uint32_t w, std::uint32_t h, std::uint32_t z, double c,
                                                   double factor) {
    const types::MediaItem* media = find_item(items, clip.media_ref);
    if (media == nullptr || !media_item_usable(*media)) return std::nullopt;
    return media_layer(clip, *media, w, h, z, c, factor, true);
}

std::vector<CaptionEntry> build_captions(const types::Sequence& seq, double t) {
    std::vector<CaptionEntry> out;
    // The HTML page draws the captions then; they take no part in the frame.
    if (html_engine::captions::engine_draws_captions()) return out;
    for (const types::Track& track : seq.tracks) {
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<types::clip::CaptionClip>();
            if (clip == nullptr || !active_at(*clip, t)) continue;
            CaptionEntry e;
            e.cue_id = clip->id;
            e.layer_z_index = 0;
            e.text = clip->content;
            e.text_runs = clip->text_runs;
            e.wrap_style = clip->wrap_style;
            e.wrap_width_percent = clip->wrap_width_percent;
            e.ass_clip = clip->ass_clip;
            e.ass_origin = clip->ass_origin;
            e.style = ResolvedCaptionStyle::placeholder_for_legacy(*clip);
            e.anchor = types::caption::cue_anchor::Absolute{};
            out.push_back(std::move(e));
        }
    }
    if (seq.active_caption_document_id) {
        const auto doc = std::ranges::find(seq.caption_documents, *seq.active_caption_document_id,
                                           &types::caption::CaptionDocument::id);
        if (doc != seq.caption_documents.end()) {
            for (const types::caption::CaptionFile& file : doc->files) {
                const bool ass = file.source_format == types::caption::CaptionFormat::Ass;
                const std::span<const types::caption::CaptionStyle> file_styles =
                    file.styles ? std::span<const types::caption::CaptionStyle>(*file.styles)
                                : std::span<const types::caption::CaptionStyle>();
                const std::span<const types::caption::CaptionStyle> handed =
                    !file_styles.empty() ? file_styles : std::span<const types::caption::CaptionStyle>(doc->styles);
                const types::caption::AssScriptInfo* info = file.script_info ? &*file.script_info : nullptr;
                for (const types::caption::CaptionLayer& layer : file.layers) {
                    if (!layer.visible) continue;
                    for (const types::caption::CaptionCue& cue : layer.cues) {
                        if (!cue.is_dialogue || !(cue.start.to_seconds() <= t && t < cue.end.to_seconds())) continue;
                        const auto chosen = types::caption::projection::choose_style(cue, file_styles, doc->styles);
                        const auto projected = types::caption::projection::cue_to_caption_clip_with_margin_units_at(
                            cue, chosen.style, handed, info, utils::Uuid{}, ass, t - cue.start.to_seconds(),
                            ass && chosen.from_file);
                        CaptionEntry e;
                        e.cue_id = cue.id;
                        e.layer_z_index = layer.z_index;
                        e.text = projected.content;
                        e.text_runs = projected.text_runs;
                        e.wrap_style = projected.wrap_style;
                        e.wrap_width_percent = projected.wrap_width_percent;
                        e.ass_clip = projected.ass_clip;
                        e.ass_origin = projected.ass_origin;
                        e.style = ResolvedCaptionStyle::resolve(*doc, cue);
                        e.anchor = cue.anchor;
                        out.push_back(std::move(e));
                    }
                }
            }
        }
    }
    std::ranges::stable_sort(out, {}, &CaptionEntry::layer_z_index);
    return out;
}

std::expected<FrameDescriptor, BuildError> build_descriptor_with_options(
    const types::Sequence& seq, std::span<const types::Sequence> sequences, std::span<const types::MediaItem> items,
    std::uint64_t edit_version, QualityHint quality, double t, bool include_effects) {
    const ReducedRate rate = reduced_rate(seq.fps);
    if (rate.num == 0 || (static_cast<std::uint64_t>(kDescriptorTicksPerSecond) * rate.den) % rate.num != 0) {
        return std::unexpected(BuildError{rate.num, rate.den, kDescriptorTicksPerSecond});
    }

    FrameDescriptor d;
    d.sequence_id = seq.id;
    d.time_ticks = quantize<std::int64_t>(t * static_cast<double>(kDescriptorTicksPerSecond));
    d.edit_version = edit_version;
    d.canvas = Canvas{seq.width, seq.height, rate.num, rate.den};
    d.quality_hint = quality;
    d.color_intent = ColorIntent::SrgbRec709;

    // A video track usually shows one layer at a time (two in a transition).
    d.layers.reserve(static_cast<std::size_t>(std::ranges::count(seq.tracks, types::TrackType::Video,
                                                                 &types::Track::track_type)));
    MediaIndex media(items);
    std::uint32_t z = 0;
    for (const types::Track& track : seq.tracks) {
        if (track.track_type == types::TrackType::Video) {
            // Without effects, media, adjustment and nested layers are built
            // without their effects and media layers without colour operations.
            track_layers(track, media, seq, sequences, z, t, include_effects, d.layers);
        }
        ++z;
    }
    d.captions = build_captions(seq, t);
    d.content_hash = 0;
    d.content_hash = identity::compute(d);
    return d;
}

DescriptorBuilder descriptor_builder() {
    return [](const types::Sequence& sequence, std::span<const types::Sequence> sequences,
              std::span<const types::MediaItem> media_items, std::uint64_t edit_version, std::uint32_t option,
              double seconds, bool effects) {
        const QualityHint quality = option <= static_cast<std::uint32_t>(QualityHint::Final)
                                        ? static_cast<QualityHint>(option)
                                        : QualityHint::Scrub;
        return build_descriptor_with_options(sequence, sequences, media_items, edit_version, quality, seconds,
                                             effects);
    };
}

}  // namespace tavik::preview::descriptor
