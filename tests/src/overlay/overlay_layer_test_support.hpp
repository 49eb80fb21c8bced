#pragma once
// What the overlay document tests share: an item of a message thread, with
// what it leaves out at its defaults.

#include <optional>
#include <string>
#include <utility>

#include "overlay/overlay_layer.hpp"

namespace tavik::overlay_layer_document {

inline overlay_layer::OverlayItem item(std::string id, overlay_layer::OverlayRole role, std::string text,
                                       std::optional<std::string> sender = std::nullopt,
                                       std::optional<std::string> appear_tc = std::nullopt, bool typing_before = false) {
    return {std::move(id), role, std::move(sender), std::move(text), std::move(appear_tc), typing_before};
}

}  // namespace tavik::overlay_layer_document
