#pragma once
// Where a caption cue sits in time: on its own start and end, or following a
// clip of the sequence over a stretch of that clip's source media. The
// record checks nothing: the clip may be gone and the offsets reversed.
//
// The compact text enters the frame cache's identity, so it is byte-stable:
//   {"kind":"absolute"}
//   {"kind":"linkedToClip","clip_id":"…","offset_in":{"num":1,"den":2},"offset_out":{…}}
// `kind` is written first and read wherever it stands; [tag, fields…] reads
// too.

#include <iosfwd>
#include <string>
#include <variant>

#include "types/time.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::caption {

namespace cue_anchor {

struct Absolute {
    friend bool operator==(const Absolute&, const Absolute&) = default;
};

struct LinkedToClip {
    utils::Uuid clip_id;
    Time offset_in;   // source position of the cue's start, in seconds
    Time offset_out;  // source position of the cue's end
    // Times compare as stored: 1/2 differs from 2/4.
    friend bool operator==(const LinkedToClip&, const LinkedToClip&) = default;
};

}  // namespace cue_anchor

// A cue without an anchor of its own is absolute (the first alternative).
using CueAnchor = std::variant<cue_anchor::Absolute, cue_anchor::LinkedToClip>;

// "Absolute" or "LinkedToClip { clip_id: …, offset_in: Time { … }, offset_out: … }".
std::string to_debug_string(const CueAnchor& anchor);
std::ostream& operator<<(std::ostream& os, const CueAnchor& anchor);

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::cue_anchor::Absolute>
    : tavik::json::Record<tavik::types::caption::cue_anchor::Absolute,
                          "variant CueAnchor::Absolute"> {
    static constexpr auto fields = std::tuple{};
};

template <>
struct tavik::json::Codec<tavik::types::caption::cue_anchor::LinkedToClip>
    : tavik::json::Record<tavik::types::caption::cue_anchor::LinkedToClip,
                          "variant CueAnchor::LinkedToClip"> {
    using L = tavik::types::caption::cue_anchor::LinkedToClip;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&L::clip_id),
        field<"offset_in">(&L::offset_in),
        field<"offset_out">(&L::offset_out),
    };
};

template <>
struct tavik::json::Codec<tavik::types::caption::CueAnchor>
    : tavik::json::TaggedEnum<tavik::types::caption::CueAnchor, "CueAnchor", "kind"> {
    static constexpr auto tags = std::array<std::string_view, 2>{"absolute", "linkedToClip"};
};

// Compiled once, in cue_anchor.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::cue_anchor::Absolute);
TAVIK_JSON_EXTERN(tavik::types::caption::cue_anchor::LinkedToClip);
TAVIK_JSON_EXTERN(tavik::types::caption::CueAnchor);
