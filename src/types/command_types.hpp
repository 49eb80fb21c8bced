#pragma once
// The value types that the sequence editor's commands carry: how a placed
// clip treats its track, which clip edge or keyframed property a command
// targets, a keyframe's stored value and a span of sequence time. The editor
// itself lives beside them; these are the forms edit commands read and write.

#include <cstdint>
#include <string>
#include <variant>

#include "types/spatial/dimension.hpp"
#include "types/time.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::sequence {

enum class InsertMode : std::uint8_t { Insert, Overwrite };

enum class ClipEdge : std::uint8_t { In, Out };

enum class KeyframeProp : std::uint8_t {
    Opacity,
    Volume,
    Speed,
    PositionX,
    PositionY,
    ScaleWidth,
    ScaleHeight,
    Rotation,
};

// What a keyframe command stores: a plain number or a length with its unit.
// Written as {"kind": "Float", "value": 1.5} or {"kind": "Dimension", …}.
using KeyframeValue = std::variant<double, types::DimensionValue>;

struct TimeRange {
    types::Time start;
    types::Time end;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

std::string to_debug_string(const KeyframeValue& value);
std::string to_debug_string(const TimeRange& range);

}  // namespace tavik::commands::sequence

namespace tavik::json {

template <>
struct Codec<commands::sequence::InsertMode> : Enum<commands::sequence::InsertMode, "InsertMode"> {
    static constexpr auto variants = names<commands::sequence::InsertMode>(
        {{commands::sequence::InsertMode::Insert, "Insert"},
         {commands::sequence::InsertMode::Overwrite, "Overwrite"}});
};

template <>
struct Codec<commands::sequence::ClipEdge> : Enum<commands::sequence::ClipEdge, "ClipEdge"> {
    static constexpr auto variants = names<commands::sequence::ClipEdge>(
        {{commands::sequence::ClipEdge::In, "In"}, {commands::sequence::ClipEdge::Out, "Out"}});
};

template <>
struct Codec<commands::sequence::KeyframeProp>
    : Enum<commands::sequence::KeyframeProp, "KeyframeProp"> {
    using P = commands::sequence::KeyframeProp;
    static constexpr auto variants = names<P>({{P::Opacity, "Opacity"},
                                               {P::Volume, "Volume"},
                                               {P::Speed, "Speed"},
                                               {P::PositionX, "PositionX"},
                                               {P::PositionY, "PositionY"},
                                               {P::ScaleWidth, "ScaleWidth"},
                                               {P::ScaleHeight, "ScaleHeight"},
                                               {P::Rotation, "Rotation"}});
};

template <>
struct Codec<commands::sequence::TimeRange> : Record<commands::sequence::TimeRange, "TimeRange"> {
    static constexpr auto fields = std::tuple{
        field<"start">(&commands::sequence::TimeRange::start),
        field<"end">(&commands::sequence::TimeRange::end),
    };
};

// Adjacently tagged: `kind` names the variant, `value` holds its data. Read
// from value trees only (commands never come from text directly).
template <>
struct Codec<commands::sequence::KeyframeValue> {
    static bool read(detail::ValueReader& r, commands::sequence::KeyframeValue& out);
    template <class W>
    static bool write(W& w, const commands::sequence::KeyframeValue& v) {
        w.begin_object();
        if (!w.key("kind")) return false;
        if (const double* f = std::get_if<double>(&v)) {
            if (!w.string("Float") || !w.key("value") || !w.f64(*f)) return false;
        } else if (!w.string("Dimension") || !w.key("value") ||
                   !Codec<types::DimensionValue>::write(w, std::get<types::DimensionValue>(v))) {
            return false;
        }
        w.end_object();
        return true;
    }
};

}  // namespace tavik::json

// Compiled once, in command_types.cpp.
TAVIK_JSON_EXTERN(tavik::commands::sequence::TimeRange);
