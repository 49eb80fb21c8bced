#pragma once
// What the live colour and spatial previews keep on the Program monitor
// between the start of a gesture and its end: the frame rendered once, the
// placement it is drawn with, and the stamps that tell whether it still
// shows what the sequence would.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "preview/display_color_space.hpp"
#include "preview/gpu/texture.hpp"
#include "preview/native_view_specs.hpp"
#include "preview/presented_layer.hpp"
#include "preview/spatial_plates.hpp"
#include "preview/surface.hpp"

namespace tavik::preview {

struct ColorBaseline {
    std::shared_ptr<gpu::Texture> texture;  // the ungraded frame
    std::uint64_t id = 0;
    gpu::Size size;
    gpu::Size sequence_size;
    PresentFrameArgs placement;
    DisplayColorSpace color_space = DisplayColorSpace::Rec709;
};

// A revision counter chosen by the caller and the value it had.
struct RevisionStamp {
    std::shared_ptr<const std::atomic<std::uint64_t>> counter;
    std::uint64_t value = 0;
    bool holds() const { return !counter || counter->load(std::memory_order_acquire) == value; }
};

struct SpatialValidity {
    RevisionStamp first;
    RevisionStamp second;
    std::uint64_t descriptor_identity = 0;  // the frame descriptor's content hash
    std::uint64_t surface_epoch = 0;        // the Program scheduler's
};

struct DragDelta {
    float x = 0;  // added to the layer position, sequence UV
    float y = 0;
    friend bool operator==(const DragDelta&, const DragDelta&) = default;
};

struct SpatialBaseline {
    std::uint64_t id = 0;
    std::shared_ptr<gpu::Texture> frame;
    std::optional<SpatialPlates> plates;
    // The layer's placement; its transform's translation is the position
    // drag deltas are added to. Source and sequence sizes included.
    PresentFrameArgs placement;
    std::optional<DragChromeSpec> chrome;
    std::pair<double, double> chrome_scale{1, 1};  // drag delta → view units per axis
    DisplayColorSpace color_space = DisplayColorSpace::Rec709;
    SpatialValidity validity;
    bool presented = false;
    std::uint64_t presented_paint = 0;  // the Program surface's present count then
    DragDelta last_delta;
};

struct SpatialPreviewOutcome {
    double prepare_ms = 0;
    double draw_ms = 0;
    std::optional<std::pair<PresentationWatch, std::future<bool>>> watch;
    bool painted = false;
};

// The chrome moved by (dx, dy): every corner, the anchor and the rotation handle.
DragChromeSpec translated_chrome(const DragChromeSpec& chrome, double dx, double dy);

}  // namespace tavik::preview
