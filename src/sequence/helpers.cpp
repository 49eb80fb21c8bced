#include "sequence/helpers.hpp"
#include "utils/json/value.hpp"

#include <array>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace tavik::commands::sequence {

namespace {

namespace ce = edit;
using types::clip::ClipItem;

// The kinds whose edit result lists no clip although some of them name one
// (a cue linked to a clip, a new colour matte): they change no clip's own
// content in a way the page tracks by id.
constexpr std::string_view kNoAffectedClips[] = {
    "RippleShift",           "LinkedRipple",          "AddTrack",
    "RemoveTrack",           "RestoreTrack",          "SetTrackMuted",
    "SetTrackVisible",       "SetTrackLocked",        "SetTrackHeight",
    "ResetTrackHeight",      "SetTrackColor",         "SetTrackName",
    "AddCaptionDocument",    "RemoveCaptionDocument", "SetActiveCaptionDocument",
    "RenameCaptionDocument", "ImportCaptionFile",     "RemoveCaptionFile",
    "AddCaptionLayer",       "RemoveCaptionLayer",    "RestoreCaptionLayer",
    "ReorderCaptionLayer",   "SetCaptionLayerVisible", "SetCaptionLayerLocked",
    "AddCaptionCue",         "UpdateCaptionCueText",  "UpdateCaptionCueRange",
    "SetCaptionCuePosition", "SetCaptionCueBox",      "RemoveCaptionCue",
    "RestoreCaptionCue",     "SetCaptionCueStyle",    "LinkCueToClip",
    "UnlinkCue",             "AddCaptionStyle",       "UpdateCaptionStyle",
    "RemoveCaptionStyle",    "SetCaptionFileFormat",  "RestoreCaptionClip",
    "ApplyTrackStyle",       "AddColorMatte",         "AddAdjustmentLayer",
    "PasteClips",            "PasteInsert",           "SetSequenceSettings",
    "CloseGaps",             "DeleteEmptyTracks",     "UngroupClips",
    "SetTrackSolo",          "SetTrackVolume",        "SetTrackPan",
    "SetTrackVolumeAnimated", "SetTrackPanAnimated",  "SetMasterVolume",
    "AddTrackVolumeKeyframe", "RemoveTrackVolumeKeyframe", "MoveTrackVolumeKeyframe",
    "AddTrackPanKeyframe",   "RemoveTrackPanKeyframe", "MoveTrackPanKeyframe",
    "SetTrackAutomationMode", "AddMarker",            "RemoveMarker",
    "RestoreMarker",         "MoveMarker",            "RenameMarker",
    "UpdateMarkerColor",     "UpdateMarkerComment",   "BeginGroup",
    "EndGroup",
};

const std::array<bool, ce::kKindCount>& no_affected_table() {
    static const std::array<bool, ce::kKindCount> table = [] {
        std::array<bool, ce::kKindCount> t{};
        for (std::string_view name : kNoAffectedClips) {
            const std::size_t position = ce::kind_position(name);
            if (position < ce::kKindCount) t[position] = true;
        }
        return t;
    }();
    return table;
}

std::vector<utils::Uuid> created_clips(const std::vector<ce::EditCommand>& inverse) {
    for (const ce::EditCommand& c : inverse) {
        if (const auto* remove = std::get_if<ce::RemoveClips>(&c)) return remove->clip_ids;
    }
    return {};
}

// Pixel lengths scaled, percent lengths kept.
types::DimensionValue scaled(const types::DimensionValue& d, double factor) {
    if (d.unit != types::DimensionUnit::Px) return d;
    return types::DimensionValue{d.unit, d.value * factor};
}

types::Position scaled(const types::Position& p, const FrameRatio& r) {
    return {scaled(p.x, r.horizontal), scaled(p.y, r.vertical)};
}
types::Scale scaled(const types::Scale& s, const FrameRatio& r) {
    return {scaled(s.width, r.horizontal), scaled(s.height, r.vertical)};
}
types::CropRect scaled(const types::CropRect& c, const FrameRatio& r) {
    return {scaled(c.x, r.horizontal), scaled(c.y, r.vertical), scaled(c.width, r.horizontal),
            scaled(c.height, r.vertical)};
}

template <class T>
std::optional<types::AnimatableValue<T>> scaled(const std::optional<types::AnimatableValue<T>>& value,
                                                const FrameRatio& r) {
    if (!value) return std::nullopt;
    if (const auto* fixed = std::get_if<types::Static<T>>(&*value)) {
        return types::AnimatableValue<T>{types::Static<T>{scaled(fixed->value, r)}};
    }
    types::Animated<T> animated = std::get<types::Animated<T>>(*value);
    for (auto& keyframe : animated.keyframes) keyframe.value = scaled(keyframe.value, r);
    return types::AnimatableValue<T>{std::move(animated)};
}

void reanchor_cues(types::caption::CaptionDocument& document,
                   const std::unordered_map<utils::Uuid, utils::Uuid>& copies) {
    for (auto& file : document.files) {
        for (auto& layer : file.layers) {
            for (auto& cue : layer.cues) {
                auto* linked = std::get_if<types::caption::cue_anchor::LinkedToClip>(&cue.anchor);
                if (!linked) continue;
                if (const auto it = copies.find(linked->clip_id); it != copies.end()) {
                    linked->clip_id = it->second;
                }
            }
        }
    }
}

types::Track default_track(std::string name, types::TrackType type, double height) {
    types::Track track;
    track.id = utils::Uuid::v4();
    track.name = std::move(name);
    track.track_type = type;
    track.height = height;
    return track;
}

}  // namespace

Result<std::size_t> active_sequence_index(const types::ProjectState& project) {
    if (!project.active_sequence_id) return std::unexpected(TavikError::edit_rejected("No active sequence"));
    for (std::size_t i = 0; i < project.sequences.size(); ++i) {
        if (project.sequences[i].id == *project.active_sequence_id) return i;
    }
    return std::unexpected(TavikError::edit_rejected(
        fmt::format("Active sequence {} not found", project.active_sequence_id->to_string())));
}

const types::Sequence* find_sequence(const types::ProjectState& project, const utils::Uuid& id) {
    for (const types::Sequence& s : project.sequences) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

types::Sequence* find_sequence(types::ProjectState& project, const utils::Uuid& id) {
    return const_cast<types::Sequence*>(find_sequence(std::as_const(project), id));
}

std::vector<utils::Uuid> extract_affected_clips(const ce::EditCommand& command,
                                                const std::vector<ce::EditCommand>& inverse) {
    return std::visit(
        [&](const auto& kind) -> std::vector<utils::Uuid> {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, ce::AddClip> || std::is_same_v<K, ce::AddTextClip> ||
                          std::is_same_v<K, ce::AddCaptionClip> || std::is_same_v<K, ce::AddNestedClip>) {
                return created_clips(inverse);
            } else if constexpr (std::is_same_v<K, ce::RemoveClips> || std::is_same_v<K, ce::GroupClips> ||
                                 std::is_same_v<K, ce::NestClips>) {
                return kind.clip_ids;
            } else if constexpr (std::is_same_v<K, ce::PasteAttributes>) {
                return kind.target_clip_ids;
            } else if constexpr (std::is_same_v<K, ce::RestoreClips>) {
                std::vector<utils::Uuid> ids;
                ids.reserve(kind.clips.size());
                for (const ClipItem& item : kind.clips) ids.push_back(item.id());
                return ids;
            } else if constexpr (std::is_same_v<K, ce::RollingTrim>) {
                return {kind.left_clip_id, kind.right_clip_id};
            } else if constexpr (std::is_same_v<K, ce::LinkClips>) {
                return {kind.video_clip_id, kind.audio_clip_id};
            } else {
                if (no_affected_table()[command.index()]) return {};
                if constexpr (requires { kind.clip_id; }) {
                    using Id = std::decay_t<decltype(kind.clip_id)>;
                    if constexpr (std::is_same_v<Id, utils::Uuid>) {
                        return {kind.clip_id};
                    } else if constexpr (std::is_same_v<Id, std::optional<utils::Uuid>>) {
                        if (kind.clip_id) return {*kind.clip_id};
                        return {};
                    }
                }
                return {};
            }
        },
        command);
}

FrameRatio FrameRatio::between(std::uint32_t old_width, std::uint32_t old_height,
                               std::uint32_t new_width, std::uint32_t new_height) {
    const double ow = old_width == 0 ? 1.0 : static_cast<double>(old_width);
    const double oh = old_height == 0 ? 1.0 : static_cast<double>(old_height);
    return {static_cast<double>(new_width) / ow, static_cast<double>(new_height) / oh};
}

types::SpatialOps FrameRatio::rescale(const types::SpatialOps& spatial) const {
    types::SpatialOps out;
    out.position = scaled(spatial.position, *this);
    out.scale = scaled(spatial.scale, *this);
    out.rotation = spatial.rotation;
    out.anchor = scaled(spatial.anchor, *this);
    out.crop = scaled(spatial.crop, *this);
    return out;
}

ClipItem deep_clone_clip_item(const ClipItem& item, const utils::Uuid& track_id, const FrameRatio& ratio) {
    ClipItem copy = item;
    copy.visit([&](auto& record) {
        using R = std::decay_t<decltype(record)>;
        record.id = utils::Uuid::v4();
        record.track_id = track_id;
        if constexpr (std::is_same_v<R, types::clip::Clip>) {
            record.spatial = ratio.rescale(record.spatial);
            record.linked_clip_id.reset();
            record.is_linked = false;
        } else if constexpr (std::is_same_v<R, types::clip::NestedClip>) {
            record.spatial = ratio.rescale(record.spatial);
        }
    });
    return copy;
}

types::Track deep_clone_track(const types::Track& track, const FrameRatio& ratio) {
    types::Track copy = track;
    copy.id = utils::Uuid::v4();
    for (ClipItem& clip : copy.clips) clip = deep_clone_clip_item(clip, copy.id, ratio);
    return copy;
}

types::Sequence deep_clone_sequence(std::string name, const types::Sequence& source, std::uint32_t width,
                                    std::uint32_t height) {
    const FrameRatio ratio = FrameRatio::between(source.width, source.height, width, height);
    types::Sequence copy;
    copy.id = utils::Uuid::v4();
    copy.name = std::move(name);
    copy.width = width;
    copy.height = height;
    copy.fps = source.fps;
    copy.sample_rate = source.sample_rate;
    copy.pixel_aspect_ratio = source.pixel_aspect_ratio;
    copy.field_order = source.field_order;
    copy.audio_time_units.reset();
    copy.markers = source.markers;
    copy.color = source.color;
    copy.master_volume = source.master_volume;
    copy.version = 0;

    std::unordered_map<utils::Uuid, utils::Uuid> clip_copies;
    copy.tracks.reserve(source.tracks.size());
    for (const types::Track& track : source.tracks) {
        types::Track cloned = deep_clone_track(track, ratio);
        for (std::size_t i = 0; i < track.clips.size(); ++i) {
            clip_copies.emplace(track.clips[i].id(), cloned.clips[i].id());
        }
        copy.tracks.push_back(std::move(cloned));
    }

    copy.caption_documents.reserve(source.caption_documents.size());
    for (const types::caption::CaptionDocument& document : source.caption_documents) {
        types::caption::CaptionDocument cloned = document;
        cloned.id = utils::Uuid::v4();
        reanchor_cues(cloned, clip_copies);
        if (source.active_caption_document_id == document.id && !copy.active_caption_document_id) {
            copy.active_caption_document_id = cloned.id;
        }
        copy.caption_documents.push_back(std::move(cloned));
    }
    return copy;
}

std::vector<types::Track> make_default_tracks() {
    std::vector<types::Track> tracks;
    tracks.reserve(7);
    for (const char* name : {"V1", "V2", "V3"}) tracks.push_back(default_track(name, types::TrackType::Video, 60.0));
    for (const char* name : {"A1", "A2", "A3", "A4"}) {
        tracks.push_back(default_track(name, types::TrackType::Audio, 40.0));
    }
    return tracks;
}

PresetInfo preset_info(types::preset::SequencePreset preset) {
    const types::preset::PresetValues& v = types::preset::values_of(preset);
    PresetInfo info;
    info.key = std::string(types::preset::spelling(preset));
    info.label = std::string(v.label);
    info.width = v.width;
    info.height = v.height;
    info.fps = v.fps;
    info.category = v.category;
    info.pixel_aspect_ratio = v.pixel_aspect_ratio;
    info.audio_sample_rate_hz = types::preset::PresetValues::sample_rate;
    info.field_order = v.field_order;
    info.editing_mode = std::string(v.editing_mode);
    info.timebase_label = std::string(v.timebase_label);
    info.description = std::string(v.description);
    return info;
}

}  // namespace tavik::commands::sequence

namespace tavik::commands::sequence::settings {

std::vector<PresetInfo> list_sequence_presets() {
    std::vector<PresetInfo> out;
    out.reserve(types::preset::kSequencePresetCount);
    for (types::preset::SequencePreset preset : types::preset::all_sequence_presets()) {
        out.push_back(preset_info(preset));
    }
    return out;
}

}  // namespace tavik::commands::sequence::settings

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE_WRITTEN(tavik::commands::sequence::PresetInfo);
TAVIK_JSON_INSTANTIATE(tavik::commands::sequence::VersionedSequenceSnapshot);
