#include "preview/descriptor/active_clips.hpp"

#include <algorithm>
#include <cmath>

#include "effects/resolve_at.hpp"
#include "preview/descriptor/clip_layers.hpp"
#include "preview/descriptor/descriptor_support.hpp"
#include "preview/descriptor/opacity.hpp"
#include "preview/descriptor/speed_map.hpp"
#include "preview/descriptor/spatial_transform_wire.hpp"
#include "preview/descriptor/transition_pairing.hpp"
#include "types/caption/document.hpp"
#include "types/caption/projection/projection.hpp"
#include "types/project.hpp"
#include "utils/hex_color.hpp"
#include "utils/utf8.hpp"

namespace tavik::preview::descriptor {
namespace {

using types::clip::Clip;

SpatialFloats spatial_at(const types::SpatialOps& ops, std::uint32_t w, std::uint32_t h, double c) {
    return decode_spatial_wire(extract_spatial_wire_at(ops, w, h, c));
}

bool shown_at(const auto& clip, double t) {
    return clip.timeline_in.to_seconds() <= t && t < clip.timeline_out.to_seconds();
}
bool shown_at_closed(const auto& clip, double t) {
    return clip.timeline_in.to_seconds() <= t && t <= clip.timeline_out.to_seconds();
}

template <class T>
ActiveClipLayer owned(T value) {
    return ActiveClipLayer(std::make_unique<T>(std::move(value)));
}

// A media clip and the one after it, shown through their transition;
// false when no transition applies at t or a layer cannot be made.
bool push_transition(const types::ProjectState& project, const types::Sequence& seq, const Clip& a, const Clip& b,
                     std::uint32_t z, double t, std::vector<ActiveClipLayer>& out) {
    const auto window = transition_window(a, b, t);
    if (!window) return false;
    const auto offset_of = [&](const Clip& c) {
        const types::MediaItem* m = find_item(project.media_items, c.media_ref);
        return clamped_transition_offset(c, media_duration_secs(c, m != nullptr ? m->media_info.duration : 0.0), t,
                                         seq.fps);
    };
    auto la = build_media_layer_at(project.media_items, seq.width, seq.height, a, z, offset_of(a),
                                   t - a.timeline_in.to_seconds(), 1.0);
    auto lb = build_media_layer_at(project.media_items, seq.width, seq.height, b, z, offset_of(b),
                                   t - b.timeline_in.to_seconds(), window->code == 0 ? window->progress : 1.0);
    if (!la || !lb) return false;
    lb->transition_kind = window->code;
    lb->transition_progress = static_cast<float>(window->progress);
    out.push_back(owned(std::move(*la)));
    out.push_back(owned(std::move(*lb)));
    return true;
}

}  // namespace

std::string QueryError::to_string() const {
    if (kind == Kind::InvalidSequenceId) return "invalid sequence id: " + detail;
    return "sequence " + detail + " not found";
}

std::optional<ActiveMediaLayer> build_media_layer_at(std::span<const types::MediaItem> items, std::uint32_t w,
                                                     std::uint32_t h, const Clip& clip, std::uint32_t z,
                                                     double source_offset, double c, double factor) {
    const types::MediaItem* media = find_item(items, clip.media_ref);
    if (media == nullptr) return std::nullopt;
    ActiveMediaLayer out;
    out.source_time_secs = resolve_source_time(clip, source_offset);
    const double f = std::isnan(factor) ? 0.0 : std::clamp(factor, 0.0, 1.0);
    out.opacity = static_cast<float>(f * double(normalized_opacity_at(clip.opacity, c)));
    out.spatial = spatial_at(clip.spatial, w, h, c);
    out.effects = resolve_active_effects(clip.effects, c);
    out.color_ops = effects::resolve_color_ops_at(clip.color_ops, c);
    const types::Time at = effects::mask_time(c);
    out.masks.reserve(clip.masks.size());
    for (const types::Mask& mask : clip.masks) out.masks.push_back(mask.materialize_at(at));
    out.media_path = utils::lossy_utf8(media->file_path);
    out.has_effects = !out.effects.empty();
    out.z_index = z;
    out.blend_mode = clip.blend_mode;
    return out;
}

std::expected<std::vector<ActiveClipLayer>, QueryError> find_active_clips(const types::ProjectState& project,
                                                                          std::string_view sequence_id, double t) {
    const auto parsed = utils::Uuid::parse(sequence_id);
    if (!parsed) {
        return std::unexpected(QueryError{QueryError::Kind::InvalidSequenceId, "invalid length or character"});
    }
    const auto seq_it = std::ranges::find(project.sequences, *parsed, &types::Sequence::id);
    if (seq_it == project.sequences.end()) {
        return std::unexpected(QueryError{QueryError::Kind::SequenceNotFound, std::string(sequence_id)});
    }
    const types::Sequence& seq = *seq_it;
    std::vector<ActiveClipLayer> out;
    std::uint32_t z = 0;
    for (const types::Track& track : seq.tracks) {
        const bool used = track.track_type == types::TrackType::Video ? track.is_visible
                                                                        : track.track_type != types::TrackType::Audio;
        if (used) {
            std::vector<utils::Uuid> consumed;
            for (std::size_t i = 0; i < track.clips.size(); ++i) {
                const auto& item = track.clips[i];
                if (const auto* clip = item.get_if<Clip>()) {
                    if (!clip->is_enabled || std::ranges::find(consumed, clip->id) != consumed.end()) continue;
                    const Clip* next = i + 1 < track.clips.size() ? track.clips[i + 1].get_if<Clip>() : nullptr;
                    if (next != nullptr && next->is_enabled && push_transition(project, seq, *clip, *next, z, t, out)) {
                        consumed.push_back(next->id);
                        continue;
                    }
                    if (!shown_at(*clip, t)) continue;
                    const double c = t - clip->timeline_in.to_seconds();
                    if (auto layer = build_media_layer_at(project.media_items, seq.width, seq.height, *clip, z, c, c,
                                                          1.0)) {
                        out.push_back(owned(std::move(*layer)));
                    }
                } else if (const auto* text = item.get_if<types::clip::TextClip>()) {
                    for (ActiveLayer& layer : build_title_layers(seq, *text, z, t)) {
                        if (auto* txt = std::get_if<ActiveTextLayerItem>(&layer)) {
                            out.push_back(owned(std::move(*txt)));
                        } else {
                            out.push_back(owned(std::move(std::get<ActiveShapeLayer>(layer))));
                        }
                    }
                } else if (const auto* caption = item.get_if<types::clip::CaptionClip>()) {
                    if (track.is_visible && !track.is_muted && shown_at_closed(*caption, t)) {
                        out.push_back(owned(caption_clip_to_active_layer_at_dimensions(
                            *caption, seq.width, seq.height, z, t - caption->timeline_in.to_seconds())));
                    }
                } else if (const auto* matte = item.get_if<types::clip::ColorMatteClip>()) {
                    if (!shown_at(*matte, t)) continue;
                    const double c = t - matte->timeline_in.to_seconds();
                    ActiveSolidLayer solid;
                    if (const auto color = utils::color::parse_hex_rgba(matte->color)) {
                        solid.color[0] = color->red;
                        solid.color[1] = color->green;
                        solid.color[2] = color->blue;
                        solid.color[3] = color->alpha;
                    }
                    solid.opacity = normalized_opacity_at(matte->opacity, c);
                    solid.spatial = spatial_at(matte->spatial, seq.width, seq.height, c);
                    solid.z_index = z;
                    solid.blend_mode = matte->blend_mode;
                    out.push_back(owned(std::move(solid)));
                } else if (const auto* adjustment = item.get_if<types::clip::AdjustmentLayerClip>()) {
                    if (!shown_at(*adjustment, t)) continue;
                    const double c = t - adjustment->timeline_in.to_seconds();
                    ActiveAdjustmentLayer layer;
                    layer.color_ops = effects::resolve_color_ops_at(adjustment->color_ops, c);
                    layer.effects = resolve_active_effects(adjustment->effects, c);
                    layer.opacity = normalized_opacity_at(adjustment->opacity, c);
                    layer.z_index = z;
                    layer.blend_mode = adjustment->blend_mode;
                    out.push_back(owned(std::move(layer)));
                }
                // Nested clips are not shown by the live previews.
            }
        }
        ++z;
    }
    if (seq.active_caption_document_id) {
        const auto doc = std::ranges::find(seq.caption_documents, *seq.active_caption_document_id,
                                           &types::caption::CaptionDocument::id);
        if (doc != seq.caption_documents.end()) {
            const auto projected = types::caption::projection::project_document_cues(*doc, utils::Uuid{}, t);
            std::uint32_t k = 0;
            for (const types::clip::CaptionClip& clip : projected) {
                const std::uint32_t cue_z = static_cast<std::uint32_t>(seq.tracks.size()) + k++;
                if (!shown_at_closed(clip, t)) continue;
                out.push_back(owned(caption_clip_to_active_layer_at_dimensions(
                    clip, seq.width, seq.height, cue_z, t - clip.timeline_in.to_seconds())));
            }
        }
    }
    return out;
}

}  // namespace tavik::preview::descriptor
