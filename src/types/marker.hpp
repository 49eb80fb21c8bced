#pragma once
// A named point or range on a sequence's timeline, positioned in double
// seconds (not in exact time). Plain data: nothing is checked, and lists
// keep whatever order they have (the editor and the sidecar merge sort
// them; see types/clip/ordering.hpp).

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

struct Marker {
    utils::Uuid id;
    double time_secs = 0;
    std::string name;
    std::string color;  // hexadecimal colour text by convention, never checked
    // Absent is not the empty text.
    std::optional<std::string> comment;
    // Absent: a point marker. Present (0 included): a range from time_secs.
    std::optional<double> duration_secs;
    friend bool operator==(const Marker&, const Marker&) = default;
};

// Marker lists by sequence id text, as the project sidecar keeps them. Any
// text is taken as a key; a repeated key keeps the list read last.
using SequenceMarkers = std::map<std::string, std::vector<Marker>>;

// "Marker { id: …, time_secs: 12.0, name: \"…\", … }"
std::string to_debug_string(const Marker& marker);
std::ostream& operator<<(std::ostream& os, const Marker& marker);

}  // namespace tavik::types

// `comment` and `duration_secs` read null as absent and are written only
// when present; an array form may leave both off.
template <>
struct tavik::json::Codec<tavik::types::Marker>
    : tavik::json::Record<tavik::types::Marker, "Marker"> {
    using M = tavik::types::Marker;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"time_secs">(&M::time_secs),
        field<"name">(&M::name),
        field<"color">(&M::color),
        field<"comment">(&M::comment).with_default().skip_if_absent(),
        field<"duration_secs">(&M::duration_secs).with_default().skip_if_absent(),
    };
};

// Compiled once, in marker.cpp.
TAVIK_JSON_EXTERN(tavik::types::Marker);
