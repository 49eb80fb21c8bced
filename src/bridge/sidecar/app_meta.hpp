#pragma once
// The sidecar record: what a project keeps beside its timeline text because
// the text cannot carry it (names and ids of sequences, bins, per-media and
// per-sequence settings, track display state, full effect lists, whole
// copies of clips, markers, captions and the server link).
//
// Keys are written in declaration order. A map or list marked "when
// non-empty" and an optional marked "when present" is left out otherwise;
// the other optionals are written as null. On reading every key but
// `version` may be missing; null stands for an absent optional value and is
// refused for lists and maps. Unknown keys are skipped so that files from
// newer versions stay readable. Maps are keyed by hyphenated lower-case id
// text and held sorted (their order in the file means nothing).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/sidecar/clip_effects.hpp"
#include "bridge/sidecar/server_link.hpp"
#include "bridge/sidecar/track_ui.hpp"
#include "types/caption/document.hpp"
#include "types/clip/item.hpp"
#include "types/color_pipeline.hpp"
#include "types/marker.hpp"
#include "types/media.hpp"
#include "types/proxy_profile.hpp"
#include "types/sequence_enums.hpp"
#include "types/vfx.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::bridge::sidecar {

struct AppMeta {
    // 2 from extract_app_meta, 3 in a multi-file workspace; never compared.
    std::uint32_t version = 0;
    std::optional<std::string> project_id;
    std::optional<std::string> name;
    TrackUiMap track_ui;
    std::vector<types::MediaFolder> media_folders;
    std::map<std::string, std::optional<std::string>> media_clip_names;
    std::map<std::string, types::MediaColorMetadata> media_color;
    std::map<std::string, double> media_sar;
    std::map<std::string, utils::Uuid> media_folder_ids;
    std::optional<std::string> scratch_disk_path;
    std::optional<types::ProxyProfile> proxy_profile;
    std::optional<types::ProjectColorSettings> project_color;
    std::map<std::string, types::SequenceColorSettings> sequence_color;
    std::map<std::string, bool> sequence_audio_time_units;
    std::map<std::string, float> sequence_pixel_aspect_ratio;
    std::map<std::string, types::FieldOrder> sequence_field_order;
    std::map<std::string, double> sequence_master_volume;
    ClipEffectMap clip_effects;
    std::map<std::string, types::clip::ClipItem> clip_state;
    std::optional<std::string> active_sequence_id;
    std::vector<std::string> sequence_ids;  // in project order
    std::map<std::string, std::string> sequence_names;
    std::optional<ServerLink> server;
    std::map<std::string, std::vector<types::Marker>> sequence_markers;
    std::vector<types::VfxPreview> vfx_previews;
    std::map<std::string, std::optional<std::string>> sequence_active_caption;
    std::map<std::string, std::vector<types::caption::CaptionDocument>> sequence_captions;

    friend bool operator==(const AppMeta&, const AppMeta&) = default;
};

}  // namespace tavik::bridge::sidecar

namespace tavik::bridge::sidecar::detail {
template <class C>
bool is_empty(const C& c) {
    return c.empty();
}
}  // namespace tavik::bridge::sidecar::detail

template <>
struct tavik::json::Codec<tavik::bridge::sidecar::AppMeta>
    : tavik::json::Record<tavik::bridge::sidecar::AppMeta, "AppMeta"> {
    using M = tavik::bridge::sidecar::AppMeta;
    template <class C>
    static constexpr bool (*empty)(const C&) = &tavik::bridge::sidecar::detail::is_empty<C>;

    static constexpr auto fields = std::tuple{
        field<"version">(&M::version),
        field<"project_id">(&M::project_id).with_default(),
        field<"name">(&M::name).with_default(),
        field<"track_ui">(&M::track_ui).with_default(),
        field<"media_folders">(&M::media_folders).with_default(),
        field<"media_clip_names">(&M::media_clip_names).with_default().skip_if(empty<decltype(M::media_clip_names)>),
        field<"media_color">(&M::media_color).with_default().skip_if(empty<decltype(M::media_color)>),
        field<"media_sar">(&M::media_sar).with_default().skip_if(empty<decltype(M::media_sar)>),
        field<"media_folder_ids">(&M::media_folder_ids).with_default().skip_if(empty<decltype(M::media_folder_ids)>),
        field<"scratch_disk_path">(&M::scratch_disk_path).with_default(),
        field<"proxy_profile">(&M::proxy_profile).with_default().skip_if_absent(),
        field<"project_color">(&M::project_color).with_default().skip_if_absent(),
        field<"sequence_color">(&M::sequence_color).with_default().skip_if(empty<decltype(M::sequence_color)>),
        field<"sequence_audio_time_units">(&M::sequence_audio_time_units).with_default().skip_if(empty<decltype(M::sequence_audio_time_units)>),
        field<"sequence_pixel_aspect_ratio">(&M::sequence_pixel_aspect_ratio).with_default().skip_if(empty<decltype(M::sequence_pixel_aspect_ratio)>),
        field<"sequence_field_order">(&M::sequence_field_order).with_default().skip_if(empty<decltype(M::sequence_field_order)>),
        field<"sequence_master_volume">(&M::sequence_master_volume).with_default().skip_if(empty<decltype(M::sequence_master_volume)>),
        field<"clip_effects">(&M::clip_effects).with_default().skip_if(empty<decltype(M::clip_effects)>),
        field<"clip_state">(&M::clip_state).with_default().skip_if(empty<decltype(M::clip_state)>),
        field<"active_sequence_id">(&M::active_sequence_id).with_default(),
        field<"sequence_ids">(&M::sequence_ids).with_default().skip_if(empty<decltype(M::sequence_ids)>),
        field<"sequence_names">(&M::sequence_names).with_default().skip_if(empty<decltype(M::sequence_names)>),
        field<"server">(&M::server).with_default(),
        field<"sequence_markers">(&M::sequence_markers).with_default().skip_if(empty<decltype(M::sequence_markers)>),
        field<"vfx_previews">(&M::vfx_previews).with_default().skip_if(empty<decltype(M::vfx_previews)>),
        field<"sequence_active_caption">(&M::sequence_active_caption).with_default().skip_if(empty<decltype(M::sequence_active_caption)>),
        field<"sequence_captions">(&M::sequence_captions).with_default().skip_if(empty<decltype(M::sequence_captions)>),
    };
};

// Compiled once, in app_meta.cpp.
TAVIK_JSON_EXTERN(tavik::bridge::sidecar::AppMeta);
