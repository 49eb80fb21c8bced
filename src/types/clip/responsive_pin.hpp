#pragma once
// A layout pin of a title: which edges of one layer (the child) follow the
// same edges of another layer of the same title (the parent), with the
// geometry of both as it was when the pin was set. Plain data; the editor
// keeps the list's rules and the title layout gives pins their effect.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::clip {

// Both layers' geometry when the pin was set, in sequence pixels (scales
// are factors, the rotation is in degrees).
struct ResponsivePinReference {
    double child_center_x = 0;
    double child_center_y = 0;
    double child_width = 0;
    double child_height = 0;
    double parent_center_x = 0;
    double parent_center_y = 0;
    double parent_width = 0;
    double parent_height = 0;
    double parent_scale_x = 0;
    double parent_scale_y = 0;
    double parent_rotation_degrees = 0;
    friend bool operator==(const ResponsivePinReference&, const ResponsivePinReference&) = default;
};

struct ResponsivePin {
    utils::Uuid layer_id;  // the child; nil when an older file left it out
    utils::Uuid pin_to_layer_id;
    bool pin_top = false;
    bool pin_bottom = false;
    bool pin_left = false;
    bool pin_right = false;
    // Absent until the geometry could be captured; such a pin is kept and
    // written but lays nothing out.
    std::optional<ResponsivePinReference> reference;
    friend bool operator==(const ResponsivePin&, const ResponsivePin&) = default;
};

// "ResponsivePin { layer_id: …, pin_to_layer_id: …, pin_top: true, … }"
std::string to_debug_string(const ResponsivePinReference& reference);
std::string to_debug_string(const ResponsivePin& pin);
std::ostream& operator<<(std::ostream& os, const ResponsivePinReference& reference);
std::ostream& operator<<(std::ostream& os, const ResponsivePin& pin);

}  // namespace tavik::types::clip

template <>
struct tavik::json::Codec<tavik::types::clip::ResponsivePinReference>
    : tavik::json::Record<tavik::types::clip::ResponsivePinReference, "ResponsivePinReference"> {
    using R = tavik::types::clip::ResponsivePinReference;
    static constexpr auto fields = std::tuple{
        field<"child_center_x">(&R::child_center_x),
        field<"child_center_y">(&R::child_center_y),
        field<"child_width">(&R::child_width),
        field<"child_height">(&R::child_height),
        field<"parent_center_x">(&R::parent_center_x),
        field<"parent_center_y">(&R::parent_center_y),
        field<"parent_width">(&R::parent_width),
        field<"parent_height">(&R::parent_height),
        field<"parent_scale_x">(&R::parent_scale_x),
        field<"parent_scale_y">(&R::parent_scale_y),
        field<"parent_rotation_degrees">(&R::parent_rotation_degrees),
    };
};

// `target_layer_id` is an older name of `pin_to_layer_id`, read but never
// written; a missing `layer_id` reads as the nil id.
template <>
struct tavik::json::Codec<tavik::types::clip::ResponsivePin>
    : tavik::json::Record<tavik::types::clip::ResponsivePin, "ResponsivePin"> {
    using P = tavik::types::clip::ResponsivePin;
    static constexpr auto fields = std::tuple{
        field<"layer_id">(&P::layer_id).with_default(),
        field<"pin_to_layer_id", alias<"target_layer_id">>(&P::pin_to_layer_id),
        field<"pin_top">(&P::pin_top),
        field<"pin_bottom">(&P::pin_bottom),
        field<"pin_left">(&P::pin_left),
        field<"pin_right">(&P::pin_right),
        field<"reference">(&P::reference).with_default().skip_if_absent(),
    };
};

// Compiled once, in responsive_pin.cpp.
TAVIK_JSON_EXTERN(tavik::types::clip::ResponsivePinReference);
TAVIK_JSON_EXTERN(tavik::types::clip::ResponsivePin);
