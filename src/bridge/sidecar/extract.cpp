#include "bridge/sidecar/extract.hpp"

#include <cmath>
#include <limits>

#include "bridge/sidecar/clip_state.hpp"
#include "bridge/sidecar/sidecar_support.hpp"
#include "types/project.hpp"

namespace tavik::bridge::sidecar {

namespace {

constexpr double kF32Epsilon = std::numeric_limits<float>::epsilon();

bool differs_from_one(double v, double epsilon) { return std::abs(v - 1.0) > epsilon; }

bool has_color_metadata(const types::MediaColorMetadata& c) { return c.source || c.interpretation; }

void extract_media(AppMeta& meta, const types::ProjectState& project) {
    for (const auto& item : project.media_items) {
        const std::string id = item.id.to_string();
        meta.media_clip_names.insert_or_assign(id, item.clip_name);
        if (has_color_metadata(item.color)) meta.media_color.insert_or_assign(id, item.color);
        // A non-finite ratio could not be written; the sidecar would be lost.
        const double sar = item.media_info.pixel_aspect_ratio;
        if (std::isfinite(sar) && differs_from_one(sar, kF64Epsilon)) {
            meta.media_sar.insert_or_assign(id, sar);
        }
        if (item.folder_id) meta.media_folder_ids.insert_or_assign(id, *item.folder_id);
    }
}

void extract_settings(AppMeta& meta, const types::ProjectSettings& settings) {
    meta.scratch_disk_path = settings.scratch_disk_path;
    if (settings.proxy_profile != types::ProxyProfile::Performance) {
        meta.proxy_profile = settings.proxy_profile;
    }
    if (!(settings.color == types::ProjectColorSettings{})) meta.project_color = settings.color;
    meta.vfx_previews = settings.vfx_previews;
}

void extract_sequence(AppMeta& meta, const types::Sequence& s) {
    const std::string id = s.id.to_string();
    if (!(s.color == types::SequenceColorSettings{})) meta.sequence_color.insert_or_assign(id, s.color);
    if (s.audio_time_units == true) meta.sequence_audio_time_units.insert_or_assign(id, true);
    // Non-finite ratios are refused by the merge and could not be written.
    if (std::isfinite(s.pixel_aspect_ratio) &&
        differs_from_one(s.pixel_aspect_ratio, kF32Epsilon)) {
        meta.sequence_pixel_aspect_ratio.insert_or_assign(id, s.pixel_aspect_ratio);
    }
    if (s.field_order != types::FieldOrder::Progressive) {
        meta.sequence_field_order.insert_or_assign(id, s.field_order);
    }
    if (std::isfinite(s.master_volume) && differs_from_one(s.master_volume, kF64Epsilon)) {
        meta.sequence_master_volume.insert_or_assign(id, s.master_volume);
    }
    for (const auto& track : s.tracks) {
        for (const auto& item : track.clips) {
            if (clip_state::needs_clip_state(item)) {
                meta.clip_state.insert_or_assign(item.id().to_string(), item);
            }
        }
    }
    meta.sequence_ids.push_back(id);
    meta.sequence_names.insert_or_assign(id, s.name);
    if (!s.markers.empty()) meta.sequence_markers.insert_or_assign(id, s.markers);
    if (!s.caption_documents.empty()) {
        meta.sequence_active_caption.insert_or_assign(
            id, s.active_caption_document_id
                    ? std::optional<std::string>(s.active_caption_document_id->to_string())
                    : std::nullopt);
    }
}

}  // namespace

AppMeta extract_app_meta(const types::ProjectState& project,
                         const std::optional<ServerLink>& server) {
    AppMeta meta;
    meta.version = 2;
    meta.name = project.project_info.name;
    meta.track_ui = track_ui::extract(project);
    meta.media_folders = project.media_folders;
    extract_media(meta, project);
    extract_settings(meta, project.project_settings);
    meta.clip_effects = clip_effects::extract(project);
    for (const auto& sequence : project.sequences) extract_sequence(meta, sequence);
    if (project.active_sequence_id) meta.active_sequence_id = project.active_sequence_id->to_string();
    meta.server = server;
    return meta;
}

void attach_caption_documents_meta(AppMeta& meta, const types::ProjectState& project) {
    meta.sequence_captions.clear();
    for (const auto& s : project.sequences) {
        if (!s.caption_documents.empty()) {
            meta.sequence_captions.insert_or_assign(s.id.to_string(), s.caption_documents);
        }
    }
}

}  // namespace tavik::bridge::sidecar
