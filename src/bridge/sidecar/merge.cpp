#include "bridge/sidecar/merge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bridge/caption_store.hpp"
#include "bridge/sidecar/clip_state.hpp"
#include "bridge/sidecar/sidecar_support.hpp"
#include "bridge/sidecar_sequence_id.hpp"
#include "types/ordering.hpp"
#include "types/project.hpp"
#include "utils/text.hpp"

namespace tavik::bridge::sidecar {

namespace {

constexpr double kMaxMasterVolume = 1.995;

template <class V>
const V* entry(const std::map<std::string, V>& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

bool is_blank(const std::string& s) { return utils::trim_unicode_space(s).empty(); }

// The sequence named by `text`, compared as a UUID; none when it does not parse.
types::Sequence* named_sequence(types::ProjectState& project, const std::string& text) {
    const auto id = utils::Uuid::parse(text);
    if (!id) return nullptr;
    for (auto& s : project.sequences) {
        if (s.id == *id) return &s;
    }
    return nullptr;
}

double repaired_volume(double v) {
    if (!std::isfinite(v)) return 1.0;
    return std::clamp(v, 0.0, kMaxMasterVolume);
}

void merge_media(types::ProjectState& project, const AppMeta& meta) {
    for (auto& item : project.media_items) {
        const std::string id = item.id.to_string();
        if (const auto* name = entry(meta.media_clip_names, id)) {
            item.clip_name = *name;
        } else {
            item.clip_name = item.file_name;
        }
        if (const auto* color = entry(meta.media_color, id)) item.color = *color;
        if (const auto* sar = entry(meta.media_sar, id)) item.media_info.pixel_aspect_ratio = *sar;
        if (const auto* folder = entry(meta.media_folder_ids, id)) item.folder_id = *folder;
    }
}

void merge_settings(types::ProjectSettings& settings, const AppMeta& meta) {
    if (meta.scratch_disk_path) settings.scratch_disk_path = meta.scratch_disk_path;
    if (meta.proxy_profile) settings.proxy_profile = *meta.proxy_profile;
    if (meta.project_color) settings.color = *meta.project_color;
    if (!meta.vfx_previews.empty()) settings.vfx_previews = meta.vfx_previews;
}

void merge_clip_state(types::ProjectState& project, const AppMeta& meta) {
    if (meta.clip_state.empty()) return;
    for (auto& sequence : project.sequences) {
        for (auto& track : sequence.tracks) {
            for (std::size_t i = 0; i < track.clips.size(); ++i) {
                auto& item = track.clips[i];
                if (const auto* stored = entry(meta.clip_state, item.id().to_string())) {
                    clip_state::restore(item, *stored, i > 0 ? &track.clips[i - 1] : nullptr);
                }
            }
        }
    }
}

std::vector<types::Marker> sorted(std::vector<types::Marker> markers) {
    types::sort_markers(markers);
    return markers;
}

void merge_markers(types::ProjectState& project, const AppMeta& meta) {
    for (auto& s : project.sequences) {
        if (const auto* markers = entry(meta.sequence_markers, s.id.to_string())) {
            s.markers = sorted(*markers);
        }
    }
    if (!meta.active_sequence_id || project.sequences.empty()) return;
    auto& first = project.sequences.front();
    if (!first.markers.empty()) return;
    if (const auto* markers = entry(meta.sequence_markers, *meta.active_sequence_id)) {
        first.markers = sorted(*markers);
    }
}

// The sequence's caption documents and active caption under `key`.
void take_captions(types::Sequence& s, const AppMeta& meta, const std::string& key) {
    if (s.caption_documents.empty()) {
        if (const auto* documents = entry(meta.sequence_captions, key)) {
            s.caption_documents = *documents;
        }
    }
    const auto* active = entry(meta.sequence_active_caption, key);
    if (active && !*active) return;  // null: left as it is
    if (active) {
        if (const auto id = utils::Uuid::parse(**active)) {
            const bool names_document =
                std::any_of(s.caption_documents.begin(), s.caption_documents.end(),
                            [&](const auto& d) { return d.id == *id; });
            if (names_document) {
                s.active_caption_document_id = *id;
                return;
            }
        }
    }
    ensure_sequence_active_caption(s);
}

void merge_captions(types::ProjectState& project, const AppMeta& meta) {
    for (auto& s : project.sequences) take_captions(s, meta, s.id.to_string());
    if (!meta.active_sequence_id || project.sequences.empty()) return;
    auto& first = project.sequences.front();
    if (first.caption_documents.empty()) take_captions(first, meta, *meta.active_sequence_id);
}

}  // namespace

namespace sequence_profile {

void merge_field_order(types::ProjectState& project,
                       const std::map<std::string, types::FieldOrder>& field_orders) {
    for (auto& s : project.sequences) {
        if (const auto* order = entry(field_orders, s.id.to_string())) s.field_order = *order;
    }
}

void merge_pixel_aspect(types::ProjectState& project,
                        const std::map<std::string, float>& pixel_aspects) {
    for (auto& s : project.sequences) {
        const auto* ratio = entry(pixel_aspects, s.id.to_string());
        if (ratio && *ratio > 0 && std::isfinite(*ratio)) s.pixel_aspect_ratio = *ratio;
    }
}

}  // namespace sequence_profile

void merge_app_meta(types::ProjectState& project, const AppMeta& meta) {
    if (!meta.sequence_ids.empty()) {
        sidecar_sequence_id::restore_promoted_sequence_id(project, meta.sequence_ids);
    }
    if (meta.name && !is_blank(*meta.name)) project.project_info.name = *meta.name;
    for (auto& s : project.sequences) {
        if (const auto* name = entry(meta.sequence_names, s.id.to_string())) s.name = *name;
    }
    track_ui::merge(project, meta.track_ui);
    if (!meta.media_folders.empty()) project.media_folders = meta.media_folders;
    merge_media(project, meta);
    merge_settings(project.project_settings, meta);

    for (auto& s : project.sequences) {
        const std::string id = s.id.to_string();
        if (const auto* color = entry(meta.sequence_color, id)) s.color = *color;
        if (const auto* units = entry(meta.sequence_audio_time_units, id)) {
            s.audio_time_units = *units;
        }
    }
    sequence_profile::merge_pixel_aspect(project, meta.sequence_pixel_aspect_ratio);
    sequence_profile::merge_field_order(project, meta.sequence_field_order);
    for (auto& s : project.sequences) {
        if (const auto* volume = entry(meta.sequence_master_volume, s.id.to_string())) {
            s.master_volume = repaired_volume(*volume);
        }
    }
    if (meta.active_sequence_id && !project.sequences.empty()) {
        auto& first = project.sequences.front();
        const auto* volume = entry(meta.sequence_master_volume, *meta.active_sequence_id);
        if (!named_sequence(project, *meta.active_sequence_id) && volume &&
            !(std::abs(first.master_volume - 1.0) > kF64Epsilon)) {
            first.master_volume = repaired_volume(*volume);
        }
    }

    clip_effects::merge(project, meta.clip_effects);
    merge_clip_state(project, meta);
    merge_markers(project, meta);
    merge_captions(project, meta);

    if (meta.active_sequence_id) {
        if (const auto* active = named_sequence(project, *meta.active_sequence_id)) {
            project.active_sequence_id = active->id;
        }
    }
}

}  // namespace tavik::bridge::sidecar
