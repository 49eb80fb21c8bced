#pragma once
// The arguments of `set_color_grade`: five scalar controls and four colour
// wheels laid onto a clip's colour grade. Exposure is in EV stops, contrast,
// temperature and tint are offsets around 0, saturation a 0 to 200 scale
// around 100; a value outside its range is refused with a message that
// names the scale, the value received and what it is not (not Kelvin, not a
// multiplier). Nothing here changes the sequence.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "types/sequence.hpp"
#include "types/spatial/color_ops.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::domain_ops::color {

// Stored as a ColorWheelValue; the ranges of the colour model are not
// checked here.
struct WheelArg {
    double hue = 0;
    double saturation = 0;
    double brightness = 0;
    friend bool operator==(const WheelArg&, const WheelArg&) = default;
};

struct SetColorGradeArgs {
    std::string clip_id;
    std::optional<double> exposure;
    std::optional<double> contrast;
    std::optional<double> saturation;
    std::optional<double> temperature;
    std::optional<double> tint;
    std::optional<WheelArg> lift;
    std::optional<WheelArg> gamma;
    std::optional<WheelArg> gain;
    std::optional<WheelArg> offset;
    friend bool operator==(const SetColorGradeArgs&, const SetColorGradeArgs&) = default;
};

// A copy of the colour grade of the first item with that id, of any kind:
// media clips and adjustment layers have one. AgentToolRejected "this clip
// type does not support color correction" for the other kinds, "clip {} not
// found on the active sequence" when nothing has the id.
Result<types::ColorOps> clip_color_ops(const types::Sequence& sequence, const utils::Uuid& clip_id);

// The checks made before any lock (AgentToolRejected): nothing given, then
// the ranges in the order temperature, tint, exposure, contrast, saturation
// (bounds inclusive; a saturation above 0 and below 5 reads as a
// multiplier and is refused).
Result<void> check_grade(const SetColorGradeArgs& args);

// The given values laid onto `ops`: each scalar becomes static (losing its
// keys), each wheel is replaced whole; everything not given stays as it was.
types::ColorOps graded(types::ColorOps ops, const SetColorGradeArgs& args);

}  // namespace tavik::commands::agent_tools::domain_ops::color

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::color::WheelArg>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::color::WheelArg, "WheelArg"> {
    using W = tavik::commands::agent_tools::domain_ops::color::WheelArg;
    static constexpr auto fields = std::tuple{
        field<"hue">(&W::hue),
        field<"saturation">(&W::saturation),
        field<"brightness">(&W::brightness).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::color::SetColorGradeArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::color::SetColorGradeArgs, "SetColorGradeArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::color::SetColorGradeArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"exposure">(&A::exposure).with_default().skip_if_absent(),
        field<"contrast">(&A::contrast).with_default().skip_if_absent(),
        field<"saturation">(&A::saturation).with_default().skip_if_absent(),
        field<"temperature">(&A::temperature).with_default().skip_if_absent(),
        field<"tint">(&A::tint).with_default().skip_if_absent(),
        field<"lift">(&A::lift).with_default().skip_if_absent(),
        field<"gamma">(&A::gamma).with_default().skip_if_absent(),
        field<"gain">(&A::gain).with_default().skip_if_absent(),
        field<"offset">(&A::offset).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::color::WheelArg);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::color::SetColorGradeArgs);
