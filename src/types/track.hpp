#pragma once
// One lane of a sequence's timeline: its clip items with the lane's
// switches, display height and colour, audio level and balance (each may be
// keyframed) and automation mode. Plain data that enforces nothing: clips
// stay in the order given, of any kind, overlapping or not; the editor and
// the clip ordering keep those rules.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "types/animation.hpp"
#include "types/automation_mode.hpp"
#include "types/clip/item.hpp"
#include "types/sequence_enums.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

struct Track {
    utils::Uuid id;
    std::string name;
    TrackType track_type = TrackType::Video;
    std::vector<clip::ClipItem> clips;
    bool is_locked = false;
    bool is_muted = false;
    bool is_visible = true;
    double height = 0;  // display height in the timeline view
    std::optional<double> height_override;
    std::optional<std::string> color;  // display colour, kept as given
    AnimatableValue<double> volume = Static<double>{1.0};  // gain factor
    AnimatableValue<double> pan = Static<double>{0.0};     // 0 is centred
    bool is_solo = false;
    AutomationMode automation_mode = AutomationMode::Off;
    // Absent means never set, which is neither on nor off.
    std::optional<bool> sync_locked;
    friend bool operator==(const Track&, const Track&) = default;
};

// "Track { id: …, name: \"…\", … }" with all fifteen fields in order.
std::string to_debug_string(const Track& track);
std::ostream& operator<<(std::ostream& os, const Track& track);

}  // namespace tavik::types

// Eight keys are required. `color` is written as null when absent, while
// `height_override` and `sync_locked` are left out; a missing volume, pan,
// solo or automation mode takes the value a new lane has.
template <>
struct tavik::json::Codec<tavik::types::Track> : tavik::json::Record<tavik::types::Track, "Track"> {
    using T = tavik::types::Track;
    static constexpr auto fields = std::tuple{
        field<"id">(&T::id),
        field<"name">(&T::name),
        field<"track_type">(&T::track_type),
        field<"clips">(&T::clips),
        field<"is_locked">(&T::is_locked),
        field<"is_muted">(&T::is_muted),
        field<"is_visible">(&T::is_visible),
        field<"height">(&T::height),
        field<"height_override">(&T::height_override).with_default().skip_if_absent(),
        field<"color">(&T::color),
        field<"volume">(&T::volume).with_default(),
        field<"pan">(&T::pan).with_default(),
        field<"is_solo">(&T::is_solo).with_default(),
        field<"automation_mode">(&T::automation_mode).with_default(),
        field<"sync_locked">(&T::sync_locked).with_default().skip_if_absent(),
    };
};

// Compiled once, in track.cpp.
TAVIK_JSON_EXTERN(tavik::types::Track);
