#pragma once
// The JSON form of an anchoring target: "clip" or "word" (or an object with
// that one key and a null value).

#include "graphic_anchor.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::graphic_anchor::AnchorTarget>
    : tavik::json::Enum<tavik::graphic_anchor::AnchorTarget, "AnchorTarget"> {
    using A = tavik::graphic_anchor::AnchorTarget;
    static constexpr auto variants = names<A>({{A::Clip, "clip"}, {A::Word, "word"}});
};
