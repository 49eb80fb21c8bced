#pragma once
// Measuring the layers of a title for its responsive pins: a pin stores the
// geometry of the pinned layer and of the layer it follows as they were
// when it was made. Measuring needs the title laid out for a frame and its
// layers rasterised; the title layout installs a measure for that at start
// up. Until one is installed nothing is measurable, so new pins carry no
// reference (they are kept, and lay nothing out).
//
//   auto reference = preview::capture_pin_reference(clip, child, parent, 1920, 1080);
//
// Tests install a measure of their own with `install_title_layer_measure`.

#include <cstdint>
#include <optional>
#include <vector>

#include "preview/descriptor/active_layer.hpp"

#include "types/clip/responsive_pin.hpp"
#include "types/clip/text_clip.hpp"
#include "utils/uuid.hpp"

namespace tavik::preview {

// One title layer as laid out for a frame: its centre in frame pixels, the
// size of its drawn bitmap at scale 1, its spatial scale factors and its
// rotation in degrees.
struct LayerMetrics {
    double center_x = 0;
    double center_y = 0;
    double width = 0;
    double height = 0;
    double scale_x = 1;
    double scale_y = 1;
    double rotation_degrees = 0;
    friend bool operator==(const LayerMetrics&, const LayerMetrics&) = default;
};

class TitleLayerMeasure {
public:
    virtual ~TitleLayerMeasure() = default;
    // Layer `layer_id` of `clip` laid out at `clip_time` seconds into the
    // clip for a frame of `width` × `height`; none when the clip has no such
    // layer or its size cannot be measured.
    virtual std::optional<LayerMetrics> measure(const types::clip::TextClip& clip, const utils::Uuid& layer_id,
                                                double clip_time, std::uint32_t width,
                                                std::uint32_t height) const = 0;
};

// The title layout's own measure: the clip's layers laid out at the clip
// time (title_clip_to_raw_active_layers_at) and measured with
// `layer_metrics`. The application installs it at start-up.
const TitleLayerMeasure& title_layout_measure();

// The installed measure, or one that measures nothing.
const TitleLayerMeasure& title_layer_measure();

// Installs `measure` (null puts back the one that measures nothing) and
// returns the one installed before. The measure must stay alive while it is
// installed.
const TitleLayerMeasure* install_title_layer_measure(const TitleLayerMeasure* measure);

// A pin's reference from its two layers' metrics: the child's centre and
// size, then the parent's centre, size, scale and rotation.
types::clip::ResponsivePinReference pin_reference(const LayerMetrics& child, const LayerMetrics& parent);

// The reference of a pin of `child` to `parent`, both layers of `clip` laid
// out at the clip's start for a frame of `width` × `height`: the child's
// centre and size, then the parent's centre, size, scale and rotation. None
// when either layer cannot be measured.
std::optional<types::clip::ResponsivePinReference> capture_pin_reference(const types::clip::TextClip& clip,
                                                                         const utils::Uuid& child,
                                                                         const utils::Uuid& parent,
                                                                         std::uint32_t width,
                                                                         std::uint32_t height);

// Resolved layers of a title for one frame (the descriptor's text and
// shape layers): measured, referenced and pinned with no outside state.
// Other kinds are neither measured nor moved.

// The layer's centre on a canvas of `width` × `height`, the size of its
// bitmap at scale 1 (the HTML title renderer's when one is installed and
// TAVIK_TITLES_CORETEXT is unset, else the native rasterisers'), its
// spatial scales and rotation; none when it cannot be drawn.
std::optional<LayerMetrics> layer_metrics(const descriptor::ActiveLayer& layer, std::uint32_t width,
                                          std::uint32_t height);

// The reference of a pin of the first layer with id `child` to the first
// with id `parent`; none when either is missing or cannot be measured.
std::optional<types::clip::ResponsivePinReference> capture_pin_reference(
    const std::vector<descriptor::ActiveLayer>& layers, const utils::Uuid& child, const utils::Uuid& parent,
    std::uint32_t width, std::uint32_t height);

// Moves, scales, turns and (shapes) resizes every pinned layer to follow
// its parent's current box, parents first; a layer in a cycle of pins, a
// pin without a reference and a parent that cannot be measured leave the
// layer as it is. Only the first pin naming a layer counts.
void apply_responsive_pins(std::vector<descriptor::ActiveLayer>& layers,
                           const std::vector<types::clip::ResponsivePin>& pins, std::uint32_t width,
                           std::uint32_t height);

}  // namespace tavik::preview
