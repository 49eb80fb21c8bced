#pragma once
// The clip kinds that play no media file: a nested sequence shown as one
// layer, a solid colour matte, and an adjustment layer whose grade and
// effects apply to the layers below it. Plain data, checked by nobody here:
// a nested clip may name a missing sequence or its own, a matte any colour
// text.
//
// Each exists in JSON only as a kind of clip item, which writes its tag
// first and then the record's keys (write_fields). A key of another kind
// (an adjustment layer's `spatial`) is an unknown key and is dropped.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "types/animation.hpp"
#include "types/clip/blend.hpp"
#include "types/spatial/color_ops.hpp"
#include "types/spatial/transform.hpp"
#include "types/time.hpp"
#include "types/video_effect.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::clip {

struct NestedClip {
    utils::Uuid id;
    utils::Uuid track_id;
    Time timeline_in;
    Time timeline_out;
    utils::Uuid sequence_ref;  // a sequence of the same project
    AnimatableValue<double> opacity;
    SpatialOps spatial;
    ColorOps color_ops;
    std::vector<VideoEffect> effects;
    BlendMode blend_mode = BlendMode::Normal;
    std::optional<std::string> label_color;
    std::optional<utils::Uuid> group_id;
    friend bool operator==(const NestedClip&, const NestedClip&) = default;
};

struct ColorMatteClip {
    utils::Uuid id;
    utils::Uuid track_id;
    Time timeline_in;
    Time timeline_out;
    std::string color;  // "#RRGGBB" by convention, kept as received
    AnimatableValue<double> opacity;
    SpatialOps spatial;
    BlendMode blend_mode = BlendMode::Normal;
    std::optional<std::string> label_color;
    std::optional<utils::Uuid> group_id;
    friend bool operator==(const ColorMatteClip&, const ColorMatteClip&) = default;
};

struct AdjustmentLayerClip {
    utils::Uuid id;
    utils::Uuid track_id;
    Time timeline_in;
    Time timeline_out;
    AnimatableValue<double> opacity;  // how strongly the result is mixed back
    ColorOps color_ops;
    std::vector<VideoEffect> effects;
    BlendMode blend_mode = BlendMode::Normal;
    std::optional<std::string> label_color;
    std::optional<utils::Uuid> group_id;
    friend bool operator==(const AdjustmentLayerClip&, const AdjustmentLayerClip&) = default;
};

// "NestedClip { id: …, … }" with every field in order; absent ones as None.
std::string to_debug_string(const NestedClip& clip);
std::string to_debug_string(const ColorMatteClip& clip);
std::string to_debug_string(const AdjustmentLayerClip& clip);
std::ostream& operator<<(std::ostream& os, const NestedClip& clip);
std::ostream& operator<<(std::ostream& os, const ColorMatteClip& clip);
std::ostream& operator<<(std::ostream& os, const AdjustmentLayerClip& clip);

}  // namespace tavik::types::clip

// In all three, a missing `blend_mode` is Normal (null is refused), and
// `label_color` and `group_id` are absent when missing or null and left out
// when absent.
template <>
struct tavik::json::Codec<tavik::types::clip::NestedClip>
    : tavik::json::Record<tavik::types::clip::NestedClip, "NestedClip"> {
    using C = tavik::types::clip::NestedClip;
    static constexpr auto fields = std::tuple{
        field<"id">(&C::id),
        field<"track_id">(&C::track_id),
        field<"timeline_in">(&C::timeline_in),
        field<"timeline_out">(&C::timeline_out),
        field<"sequence_ref">(&C::sequence_ref),
        field<"opacity">(&C::opacity),
        field<"spatial">(&C::spatial),
        field<"color_ops">(&C::color_ops),
        field<"effects">(&C::effects),
        field<"blend_mode">(&C::blend_mode).with_default(),
        field<"label_color">(&C::label_color).with_default().skip_if_absent(),
        field<"group_id">(&C::group_id).with_default().skip_if_absent(),
    };
    template <class W>
    static bool write(W& w, const C& clip) = delete;
};

template <>
struct tavik::json::Codec<tavik::types::clip::ColorMatteClip>
    : tavik::json::Record<tavik::types::clip::ColorMatteClip, "ColorMatteClip"> {
    using C = tavik::types::clip::ColorMatteClip;
    static constexpr auto fields = std::tuple{
        field<"id">(&C::id),
        field<"track_id">(&C::track_id),
        field<"timeline_in">(&C::timeline_in),
        field<"timeline_out">(&C::timeline_out),
        field<"color">(&C::color),
        field<"opacity">(&C::opacity),
        field<"spatial">(&C::spatial),
        field<"blend_mode">(&C::blend_mode).with_default(),
        field<"label_color">(&C::label_color).with_default().skip_if_absent(),
        field<"group_id">(&C::group_id).with_default().skip_if_absent(),
    };
    template <class W>
    static bool write(W& w, const C& clip) = delete;
};

template <>
struct tavik::json::Codec<tavik::types::clip::AdjustmentLayerClip>
    : tavik::json::Record<tavik::types::clip::AdjustmentLayerClip, "AdjustmentLayerClip"> {
    using C = tavik::types::clip::AdjustmentLayerClip;
    static constexpr auto fields = std::tuple{
        field<"id">(&C::id),
        field<"track_id">(&C::track_id),
        field<"timeline_in">(&C::timeline_in),
        field<"timeline_out">(&C::timeline_out),
        field<"opacity">(&C::opacity),
        field<"color_ops">(&C::color_ops),
        field<"effects">(&C::effects),
        field<"blend_mode">(&C::blend_mode).with_default(),
        field<"label_color">(&C::label_color).with_default().skip_if_absent(),
        field<"group_id">(&C::group_id).with_default().skip_if_absent(),
    };
    template <class W>
    static bool write(W& w, const C& clip) = delete;
};

// Compiled once, in special.cpp.
TAVIK_JSON_EXTERN(tavik::types::clip::NestedClip);
TAVIK_JSON_EXTERN(tavik::types::clip::ColorMatteClip);
TAVIK_JSON_EXTERN(tavik::types::clip::AdjustmentLayerClip);
