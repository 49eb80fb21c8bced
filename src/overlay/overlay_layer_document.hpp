#pragma once
// The overlay document: a text overlay spec turned into one self-contained
// HTML composition that the HTML engine paints like any graphic. Items are
// timed by CSS animation delays counted in the spec's frames, the box comes
// from the anchor or from the default boxes below, and the spec travels
// inside the document so it can be read back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "overlay_layer.hpp"

namespace tavik::overlay_layer_document {

// What an overlay is drawn into: the carrying clip's length, the sequence's
// frame size.
struct OverlayCanvas {
    double duration_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const OverlayCanvas&) const = default;
};

// One item's timing, in frames at the spec's fps from the overlay's start.
struct Beat {
    bool typing = false;
    std::uint64_t typing_frame = 0;
    std::uint64_t appear_frame = 0;
    bool operator==(const Beat&) const = default;
};

// The box of an overlay without an anchor, by kind and aspect ratio
// (width / height).
overlay_layer::OverlayAnchor default_box(overlay_layer::OverlayKind kind, double aspect);

// A share of a frame size in whole pixels, halves away from zero; negative
// results are 0.
std::uint32_t pixels(double share, std::uint32_t size);

// A box in pixels: left, top, width and height.
struct PixelBox {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelBox&) const = default;
};
PixelBox pixel_box(const overlay_layer::OverlayAnchor& box, std::uint32_t width, std::uint32_t height);

// The whole document text; AgentToolRejected with the first check that
// fails. Reads and writes nothing.
Result<std::string> document(const overlay_layer::OverlayTextSpec& spec, const OverlayCanvas& frame);

// One beat per item, in item order; AgentToolRejected for an appear_tc that
// does not read or an item that would appear after the clip ends.
Result<std::vector<Beat>> beats(const overlay_layer::OverlayTextSpec& spec, double duration_secs);

// HTML text escaping of `"`, `&`, `'`, `<` and `>`; everything else as is.
std::string escape(std::string_view text);

}  // namespace tavik::overlay_layer_document
