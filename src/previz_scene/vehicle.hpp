#pragma once
// A vehicle already moving before its first mark ("start") or still moving
// after its last ("end"). A switch that is off is left out; neither on is {}.

#include <optional>

#include "utils/json/json.hpp"

namespace tavik::previz_scene {

struct UnderWay {
    std::optional<bool> start;
    std::optional<bool> end;
    friend bool operator==(const UnderWay&, const UnderWay&) = default;
};

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::UnderWay>
    : tavik::json::Record<tavik::previz_scene::UnderWay, "UnderWay", tavik::json::strict> {
    using M = tavik::previz_scene::UnderWay;
    static constexpr auto fields = std::tuple{
        field<"start">(&M::start).with_default().skip_if_absent(),
        field<"end">(&M::end).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_scene::UnderWay);
