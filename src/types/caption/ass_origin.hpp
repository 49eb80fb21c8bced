#pragma once
// The \org rotation origin of one caption clip, with the script resolution
// its coordinates refer to. Derived from the cue text each time a cue
// becomes a clip; never stored in caption files.

#include <iosfwd>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::types::caption {

struct CaptionAssOrigin {
    float x = 0;
    float y = 0;
    float play_res_x = 0;
    float play_res_y = 0;
    friend bool operator==(const CaptionAssOrigin&, const CaptionAssOrigin&) = default;
};

std::string to_debug_string(const CaptionAssOrigin& origin);
std::ostream& operator<<(std::ostream& os, const CaptionAssOrigin& origin);

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::CaptionAssOrigin>
    : tavik::json::Record<tavik::types::caption::CaptionAssOrigin, "CaptionAssOrigin"> {
    using O = tavik::types::caption::CaptionAssOrigin;
    static constexpr auto fields = std::tuple{
        field<"x">(&O::x),
        field<"y">(&O::y),
        field<"play_res_x">(&O::play_res_x),
        field<"play_res_y">(&O::play_res_y),
    };
};

// Compiled once, in ass_origin.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionAssOrigin);
