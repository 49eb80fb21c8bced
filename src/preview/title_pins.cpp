#include "preview/title_pins.hpp"

#include <atomic>

namespace tavik::preview {

namespace {

class MeasuresNothing final : public TitleLayerMeasure {
public:
    std::optional<LayerMetrics> measure(const types::clip::TextClip&, const utils::Uuid&, double, std::uint32_t,
                                        std::uint32_t) const override {
        return std::nullopt;
    }
};

const MeasuresNothing kNothing;
std::atomic<const TitleLayerMeasure*> g_measure{&kNothing};

}  // namespace

const TitleLayerMeasure& title_layer_measure() { return *g_measure.load(std::memory_order_acquire); }

const TitleLayerMeasure* install_title_layer_measure(const TitleLayerMeasure* measure) {
    const TitleLayerMeasure* previous =
        g_measure.exchange(measure != nullptr ? measure : &kNothing, std::memory_order_acq_rel);
    return previous == &kNothing ? nullptr : previous;
}

types::clip::ResponsivePinReference pin_reference(const LayerMetrics& child, const LayerMetrics& parent) {
    return types::clip::ResponsivePinReference{
        .child_center_x = child.center_x,
        .child_center_y = child.center_y,
        .child_width = child.width,
        .child_height = child.height,
        .parent_center_x = parent.center_x,
        .parent_center_y = parent.center_y,
        .parent_width = parent.width,
        .parent_height = parent.height,
        .parent_scale_x = parent.scale_x,
        .parent_scale_y = parent.scale_y,
        .parent_rotation_degrees = parent.rotation_degrees,
    };
}

std::optional<types::clip::ResponsivePinReference> capture_pin_reference(const types::clip::TextClip& clip,
                                                                         const utils::Uuid& child,
                                                                         const utils::Uuid& parent,
                                                                         std::uint32_t width,
                                                                         std::uint32_t height) {
    const TitleLayerMeasure& measure = title_layer_measure();
    const auto c = measure.measure(clip, child, 0.0, width, height);
    if (!c) return std::nullopt;
    const auto p = measure.measure(clip, parent, 0.0, width, height);
    if (!p) return std::nullopt;
    return pin_reference(*c, *p);
}

}  // namespace tavik::preview
