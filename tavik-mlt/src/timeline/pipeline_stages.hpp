#pragma once
// The fixed stages a graph adds on its own around the user's effects: the
// source-to-working-space conversion, the pixel crop, opacity, the scaler
// that normalises retimed pictures, the adjustment-layer mix, and on the
// whole sequence the output LUT and the display transform.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline {

// A rectangle of the sequence frame in pixels, with opacity: how MLT's own
// compositing places a clip.
struct GeometryRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double opacity = 1;
};

// The clip's rectangle, at a keyframe point or from its static transform.
GeometryRect video_geometry_rect(const Graph& graph, const ClipSpec& clip,
                                 const VideoTransformPoint* point);

Status attach_input_color_filter(Graph& graph, MltProducer producer,
                                 const std::optional<InputColorSpec>& input, std::uint32_t start,
                                 std::uint32_t length);
Status attach_crop_filter(Graph& graph, MltProducer producer, const CropSpec& crop,
                          std::uint32_t start, std::uint32_t length);
Status attach_opacity_filter(Graph& graph, MltProducer producer,
                             const std::optional<AutomationCurve>& curve, std::uint32_t start,
                             std::uint32_t length, double opacity);

// An adjustment layer's blend of its filtered picture over the layers below.
struct AdjustmentMix {
    double opacity = 1.0;
    std::optional<AutomationCurve> opacity_curve;
    std::uint32_t length = 0;
    std::uint32_t blend_mode = 0;
};
Status attach_adjustment_mix(Graph& graph, MltProducer producer, const AdjustmentMix& mix);

Status attach_scaler_normalizer(Graph& graph, MltProducer producer, std::string_view clip_label);
Status attach_output_lut(Graph& graph, const OutputLut& lut);
Status attach_display_transform(Graph& graph, DisplayColorSpace target);

}  // namespace tavik::mlt::timeline
