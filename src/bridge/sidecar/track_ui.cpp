#include "bridge/sidecar/track_ui.hpp"
#include "utils/json/value.hpp"

#include "types/project.hpp"

namespace tavik::bridge::sidecar::track_ui {

namespace {

// A new video track's height; any other value, 60.5 included, is kept.
constexpr double kDefaultHeight = 60.0;

bool needs_entry(const types::Track& t) {
    return t.height != kDefaultHeight || t.height_override || t.color || t.is_solo ||
           t.track_type != types::TrackType::Video ||
           t.automation_mode != types::AutomationMode::Off || t.sync_locked;
}

}  // namespace

TrackUiMap extract(const types::ProjectState& project) {
    TrackUiMap out;
    for (const auto& sequence : project.sequences) {
        for (const auto& track : sequence.tracks) {
            if (!needs_entry(track)) continue;
            out.insert_or_assign(track.id.to_string(),
                                 TrackUiMeta{track.height, track.height_override, track.color,
                                             track.is_solo, track.track_type,
                                             track.automation_mode, track.sync_locked});
        }
    }
    return out;
}

void merge(types::ProjectState& project, const TrackUiMap& track_ui) {
    if (track_ui.empty()) return;
    for (auto& sequence : project.sequences) {
        for (auto& track : sequence.tracks) {
            const auto it = track_ui.find(track.id.to_string());
            if (it == track_ui.end()) continue;
            const TrackUiMeta& e = it->second;
            track.height = e.height;
            track.height_override = e.height_override;
            track.color = e.color;
            track.is_solo = e.is_solo;
            track.automation_mode = e.automation_mode;
            track.sync_locked = e.sync_locked;
            if (e.track_type) track.track_type = *e.track_type;
        }
    }
}

}  // namespace tavik::bridge::sidecar::track_ui

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::bridge::sidecar::TrackUiMeta);
