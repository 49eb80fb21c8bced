#pragma once
// The sequence module's enumerations: the kind of a track and the scan order
// of a sequence's frames. Each is exchanged as one JSON string, its name.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::types {

// The kind of a track; all its clip items are of that kind.
enum class TrackType : std::uint8_t { Video, Audio, Caption, Subtitle };

// "Video", "Audio", … (diagnostics only; never read back).
std::string_view debug_name(TrackType type);
std::ostream& operator<<(std::ostream& os, TrackType type);

// The scan order of a sequence's video frames. It has no debug text.
enum class FieldOrder : std::uint8_t { Progressive, UpperFirst, LowerFirst };

// Field orders by sequence id, as the project sidecar keeps them (only the
// interlaced sequences). Any text is taken as a key; a repeated key keeps
// the later value.
using SequenceFieldOrders = std::map<std::string, FieldOrder>;

}  // namespace tavik::types

// Names are matched exactly: no case folding, trimming or older spellings;
// numbers never stand for positions.
template <>
struct tavik::json::Codec<tavik::types::TrackType>
    : tavik::json::Enum<tavik::types::TrackType, "TrackType"> {
    using T = tavik::types::TrackType;
    static constexpr auto variants = names<T>({{T::Video, "video"},
                                               {T::Audio, "audio"},
                                               {T::Caption, "caption"},
                                               {T::Subtitle, "subtitle"}});
};

template <>
struct tavik::json::Codec<tavik::types::FieldOrder>
    : tavik::json::Enum<tavik::types::FieldOrder, "FieldOrder"> {
    using F = tavik::types::FieldOrder;
    static constexpr auto variants = names<F>({{F::Progressive, "progressive"},
                                               {F::UpperFirst, "upper_first"},
                                               {F::LowerFirst, "lower_first"}});
};
