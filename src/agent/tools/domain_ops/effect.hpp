#pragma once
// The arguments of the tools that set how one clip looks or sounds with
// plain values: its crop, its transform, its opacity and its audio fades,
// with the reads they share. A keyframed property is never overwritten by
// these tools: the write is refused and the model is sent to the tool that
// edits the curve. Nothing here changes the sequence.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "types/sequence.hpp"
#include "types/spatial/transform.hpp"
#include "types/transition.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::domain_ops::effect {

// Percent of the source frame cut away on each side, 0 to 100.
struct SetClipCropArgs {
    std::string clip_id;
    std::optional<double> left;
    std::optional<double> right;
    std::optional<double> top;
    std::optional<double> bottom;
    friend bool operator==(const SetClipCropArgs&, const SetClipCropArgs&) = default;
};

struct SetClipTransformArgs {
    std::string clip_id;
    std::optional<double> scale_percent;
    std::optional<double> position_x_percent;
    std::optional<double> position_y_percent;
    std::optional<double> rotation_deg;
    friend bool operator==(const SetClipTransformArgs&, const SetClipTransformArgs&) = default;
};

struct SetClipOpacityArgs {
    std::string clip_id;
    double opacity = 0;  // written as given
    friend bool operator==(const SetClipOpacityArgs&, const SetClipOpacityArgs&) = default;
};

struct SetAudioFadeArgs {
    std::string clip_id;
    std::optional<double> fade_in_sec;
    std::optional<double> fade_out_sec;
    std::optional<types::CrossfadeCurve> curve;  // EqualPower when absent
    friend bool operator==(const SetAudioFadeArgs&, const SetAudioFadeArgs&) = default;
};

// A copy of the transform of the first item with that id, of any kind.
// AgentToolRejected "clip {} not found on the active sequence", or "this clip
// type does not support spatial transforms" for kinds other than media clips
// and colour mattes.
Result<types::SpatialOps> clip_spatial(const types::Sequence& sequence, const utils::Uuid& clip_id);

// Refuses a static write over a keyframed property: AgentToolRejected "{} is
// keyframed — a static write would delete the animation; {}", the hint
// saying that no tool edits a crop curve for `crop`, else naming
// set_clip_keyframes.
Result<void> reject_if_animated(std::string_view property, bool keyframed);

// Whether the opacity of the first item with that id is keyframed.
// AgentToolRejected "this clip type does not support opacity" for captions
// and nested clips, or the not-found message.
Result<bool> opacity_is_animated(const types::Sequence& sequence, const utils::Uuid& clip_id);
// A copy of that item's opacity, with the same refusals.
Result<types::AnimatableValue<double>> clip_opacity(const types::Sequence& sequence, const utils::Uuid& clip_id);

// The given crop sides laid over the clip's current crop window (sides of a
// window: left = x, top = y, right = 100 − x − width, bottom = 100 − y −
// height, whatever the unit; all 0 without a crop). Refuses a keyframed crop
// and a crop that leaves nothing visible.
Result<types::SpatialOps> cropped(types::SpatialOps spatial, const SetClipCropArgs& args);

// The given scale, position and rotation laid over the clip's transform as
// static percent values (a missing position counts as 50 % on both axes).
// Refuses each given property that is keyframed, scale first.
Result<types::SpatialOps> transformed(types::SpatialOps spatial, const SetClipTransformArgs& args);

// The checks made before any lock (AgentToolRejected): "no crop given — …",
// then each given side within 0..100 in the order left, right, top, bottom.
Result<void> check_crop_args(const SetClipCropArgs& args);
// "no transform given — …" when none of the four values is given.
Result<void> check_transform_args(const SetClipTransformArgs& args);

}  // namespace tavik::commands::agent_tools::domain_ops::effect

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::effect::SetClipCropArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::effect::SetClipCropArgs, "SetClipCropArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::effect::SetClipCropArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"left">(&A::left).with_default().skip_if_absent(),
        field<"right">(&A::right).with_default().skip_if_absent(),
        field<"top">(&A::top).with_default().skip_if_absent(),
        field<"bottom">(&A::bottom).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::effect::SetClipTransformArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::effect::SetClipTransformArgs,
                          "SetClipTransformArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::effect::SetClipTransformArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"scale_percent">(&A::scale_percent).with_default().skip_if_absent(),
        field<"position_x_percent">(&A::position_x_percent).with_default().skip_if_absent(),
        field<"position_y_percent">(&A::position_y_percent).with_default().skip_if_absent(),
        field<"rotation_deg">(&A::rotation_deg).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::effect::SetClipOpacityArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::effect::SetClipOpacityArgs,
                          "SetClipOpacityArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::effect::SetClipOpacityArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"opacity">(&A::opacity),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::effect::SetAudioFadeArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::effect::SetAudioFadeArgs, "SetAudioFadeArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::effect::SetAudioFadeArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"fade_in_sec">(&A::fade_in_sec).with_default().skip_if_absent(),
        field<"fade_out_sec">(&A::fade_out_sec).with_default().skip_if_absent(),
        field<"curve">(&A::curve).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::effect::SetClipCropArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::effect::SetClipTransformArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::effect::SetClipOpacityArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::effect::SetAudioFadeArgs);
