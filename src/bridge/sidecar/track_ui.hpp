#pragma once
// The display state of a track that the timeline text does not carry (its
// kind, height, colour, automation mode and sync lock; the solo flag is in
// both), kept in the sidecar's `track_ui` map under the track's id text.

#include <map>
#include <optional>
#include <string>

#include "types/automation_mode.hpp"
#include "types/sequence_enums.hpp"
#include "utils/json/json.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::bridge::sidecar {

struct TrackUiMeta {
    double height = 0;
    std::optional<double> height_override;
    std::optional<std::string> color;
    bool is_solo = false;
    std::optional<types::TrackType> track_type;
    types::AutomationMode automation_mode = types::AutomationMode::Off;
    std::optional<bool> sync_locked;

    friend bool operator==(const TrackUiMeta&, const TrackUiMeta&) = default;
};

using TrackUiMap = std::map<std::string, TrackUiMeta>;

namespace track_ui {

// An entry for every track whose state differs from a new video track's
// (height exactly 60, nothing else set); so every audio, caption and subtitle
// track has one. Of two tracks sharing an id the later one wins.
TrackUiMap extract(const types::ProjectState& project);

// Gives each track with an entry (exact id text) the entry's state; an
// optional value the entry lacks clears the track's, while a missing
// `track_type` keeps the kind the text gave.
void merge(types::ProjectState& project, const TrackUiMap& track_ui);

}  // namespace track_ui

}  // namespace tavik::bridge::sidecar

namespace tavik::bridge::sidecar::detail {
inline bool automation_off(const types::AutomationMode& m) {
    return m == types::AutomationMode::Off;
}
}  // namespace tavik::bridge::sidecar::detail

// `height` is required; `color` and `track_type` are written as null when
// absent, `height_override` and `sync_locked` only when set, the automation
// mode only when it is not off.
template <>
struct tavik::json::Codec<tavik::bridge::sidecar::TrackUiMeta>
    : tavik::json::Record<tavik::bridge::sidecar::TrackUiMeta, "TrackUiMeta"> {
    using M = tavik::bridge::sidecar::TrackUiMeta;
    static constexpr auto fields = std::tuple{
        field<"height">(&M::height),
        field<"height_override">(&M::height_override).skip_if_absent(),
        field<"color">(&M::color),
        field<"is_solo">(&M::is_solo).with_default(),
        field<"track_type">(&M::track_type),
        field<"automation_mode">(&M::automation_mode)
            .with_default()
            .skip_if(&tavik::bridge::sidecar::detail::automation_off),
        field<"sync_locked">(&M::sync_locked).skip_if_absent(),
    };
};

// Compiled once, in track_ui.cpp.
TAVIK_JSON_EXTERN(tavik::bridge::sidecar::TrackUiMeta);
