#pragma once
// One cut of a scene's edit: which camera is live from "start_sec" to
// "end_sec" (scene seconds). The scene checks decide which cuts are legal.

#include <string>

#include "utils/json/json.hpp"

namespace tavik::previz_cuts {

struct CameraCut {
    std::string camera_id;
    double start_sec = 0;
    double end_sec = 0;
    friend bool operator==(const CameraCut&, const CameraCut&) = default;
};

}  // namespace tavik::previz_cuts

template <>
struct tavik::json::Codec<tavik::previz_cuts::CameraCut>
    : tavik::json::Record<tavik::previz_cuts::CameraCut, "CameraCut", tavik::json::strict> {
    using M = tavik::previz_cuts::CameraCut;
    static constexpr auto fields = std::tuple{
        field<"camera_id">(&M::camera_id),
        field<"start_sec">(&M::start_sec),
        field<"end_sec">(&M::end_sec),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_cuts::CameraCut);
