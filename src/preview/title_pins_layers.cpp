#include <cmath>
#include <cstdlib>
#include <numbers>

#include "html_engine/titles.hpp"
#include "preview/descriptor/clip_layers.hpp"
#include "preview/shape_raster.hpp"
#include "preview/text_layer.hpp"
#include "preview/title_pins.hpp"

namespace tavik::preview {

namespace {

using descriptor::ActiveLayer;
using descriptor::ActiveShapeLayer;
using descriptor::ActiveTextLayerItem;
using types::clip::ResponsivePin;
using types::clip::ResponsivePinReference;

constexpr double kRadians = std::numbers::pi / 180;
constexpr double kTiny = 0.000001;

// Read once: the switch keeps the native rasterisers for titles.
bool native_titles_forced() {
    static const bool forced = std::getenv("TAVIK_TITLES_CORETEXT") != nullptr;
    return forced;
}

struct Size {
    double width = 0;
    double height = 0;
};

std::optional<Size> html_size(const ActiveTextLayer& layer) {
    if (native_titles_forced() || layer.caption_layout || !html_engine::titles::installed()) return std::nullopt;
    auto request = html_engine::titles::text_request(layer);
    if (!request) return std::nullopt;
    auto raster = html_engine::titles::raster(*request);
    if (!raster) return std::nullopt;
    return Size{double(raster->width), double(raster->height)};
}

std::optional<Size> bitmap_size(const ActiveTextLayerItem& item) {
    if (auto size = html_size(item.layer)) return size;
    auto bitmap = rasterize_caption_bitmap(item.layer, 1.0f);
    if (!bitmap) return std::nullopt;
    return Size{double(bitmap->width), double(bitmap->height)};
}

// The HTML renderer takes no shape requests yet: shapes are measured natively.
std::optional<Size> bitmap_size(const ActiveShapeLayer& shape) {
    auto bitmap = shape_bgra_bytes(ShapeRasterSpec{.stroke_width = shape.stroke_width,
                                                   .stroke_position = shape.stroke_position,
                                                   .width = shape.width,
                                                   .height = shape.height});
    if (!bitmap) return std::nullopt;
    return Size{double(bitmap->width), double(bitmap->height)};
}

template <class Spatial>
LayerMetrics metrics_of(const Spatial& s, Size size, std::uint32_t width, std::uint32_t height) {
    return LayerMetrics{(double(s.position_x) + 0.5) * width, (double(s.position_y) + 0.5) * height, size.width,
                        size.height, s.spatial_scale_x, s.spatial_scale_y, s.rotation};
}

// Either kind's spatial group, for reading and writing.
struct Spatial {
    float* rotation;
    float* scale_x;
    float* scale_y;
    float* position_x;
    float* position_y;
};

Spatial spatial_of(ActiveLayer& layer) {
    if (auto* text = std::get_if<ActiveTextLayerItem>(&layer)) {
        auto& l = text->layer;
        return {&l.rotation, &l.spatial_scale_x, &l.spatial_scale_y, &l.position_x, &l.position_y};
    }
    auto& s = std::get<ActiveShapeLayer>(layer);
    return {&s.rotation, &s.spatial_scale_x, &s.spatial_scale_y, &s.position_x, &s.position_y};
}

const ActiveLayer* find_layer(const std::vector<ActiveLayer>& layers, const utils::Uuid& id) {
    for (const ActiveLayer& layer : layers) {
        if (descriptor::layer_id(layer) == id) return &layer;
    }
    return nullptr;
}

enum class Visit : std::uint8_t { Unvisited, InProgress, Done };

// One axis of a pin: the child's new size and its centre in the parent's
// turned frame, from its margins to the pinned edges.
std::pair<double, double> pinned_axis(bool near_edge, bool far_edge, double ref_child, double ref_parent,
                                      double parent, double child, double ref_offset, double offset) {
    const double hc = ref_child / 2;
    const double hp = ref_parent / 2;
    const double near_margin = hp + ref_offset - hc;
    const double far_margin = hp - ref_offset - hc;
    if (near_edge && far_edge) {
        const double size = std::fmax(parent - near_margin - far_margin, 1.0);
        return {size, -parent / 2 + near_margin + size / 2};
    }
    if (near_edge) return {child, -parent / 2 + near_margin + child / 2};
    if (far_edge) return {child, parent / 2 - far_margin - child / 2};
    return {child, offset};
}

class Pinner {
public:
    Pinner(std::vector<ActiveLayer>& layers, const std::vector<ResponsivePin>& pins, std::uint32_t width,
           std::uint32_t height)
        : layers_(layers), pins_(pins), width_(width), height_(height), visits_(layers.size(), Visit::Unvisited) {}

    void run() {
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            if (visits_[i] == Visit::Unvisited) apply(i);
        }
    }

private:
    std::optional<std::size_t> index_of(const utils::Uuid& id) const {
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            if (descriptor::layer_id(layers_[i]) == id) return i;
        }
        return std::nullopt;
    }

    void apply(std::size_t i) {
        visits_[i] = Visit::InProgress;
        place(i);
        visits_[i] = Visit::Done;
    }

    void place(std::size_t i) {
        const utils::Uuid& id = descriptor::layer_id(layers_[i]);
        const ResponsivePin* pin = nullptr;
        for (const ResponsivePin& p : pins_) {
            if (p.layer_id == id) {
                pin = &p;
                break;
            }
        }
        if (pin == nullptr) return;
        const auto parent_index = index_of(pin->pin_to_layer_id);
        if (!parent_index) return;
        if (visits_[*parent_index] == Visit::Unvisited) apply(*parent_index);
        if (visits_[*parent_index] != Visit::Done || !pin->reference) return;
        const auto P = layer_metrics(layers_[*parent_index], width_, height_);
        const auto C = layer_metrics(layers_[i], width_, height_);
        if (!P || !C) return;
        const ResponsivePinReference& R = *pin->reference;

        const double theta = -R.parent_rotation_degrees * kRadians;
        const double s = std::sin(theta), c = std::cos(theta);
        const double dx = R.child_center_x - R.parent_center_x, dy = R.child_center_y - R.parent_center_y;
        const double lx = c * dx - s * dy, ly = s * dx + c * dy;
        const double ux = C->center_x - R.parent_center_x, uy = C->center_y - R.parent_center_y;
        const double fx = c * ux - s * uy, fy = s * ux + c * uy;
        const auto [nw, x] = pinned_axis(pin->pin_left, pin->pin_right, R.child_width, R.parent_width, P->width,
                                         C->width, lx, fx);
        const auto [nh, y] = pinned_axis(pin->pin_top, pin->pin_bottom, R.child_height, R.parent_height, P->height,
                                         C->height, ly, fy);
        const double ratio_x = std::fabs(R.parent_scale_x) <= kTiny ? 1.0 : P->scale_x / R.parent_scale_x;
        const double ratio_y = std::fabs(R.parent_scale_y) <= kTiny ? 1.0 : P->scale_y / R.parent_scale_y;

        double multiplier_x = ratio_x, multiplier_y = ratio_y;
        if (std::holds_alternative<ActiveTextLayerItem>(layers_[i])) {
            multiplier_x *= std::fabs(C->width) <= kTiny ? 1.0 : nw / C->width;
            multiplier_y *= std::fabs(C->height) <= kTiny ? 1.0 : nh / C->height;
        } else {
            auto& shape = std::get<ActiveShapeLayer>(layers_[i]);
            shape.width = float(std::fmax(nw + shape.width - C->width, 1.0));
            shape.height = float(std::fmax(nh + shape.height - C->height, 1.0));
        }
        if (width_ == 0 || height_ == 0) return;

        const double X = x * ratio_x, Y = y * ratio_y;
        const double phi = P->rotation_degrees * kRadians;
        const double cx = P->center_x + std::cos(phi) * X - std::sin(phi) * Y;
        const double cy = P->center_y + std::sin(phi) * X + std::cos(phi) * Y;
        const Spatial spatial = spatial_of(layers_[i]);
        *spatial.position_x = float(cx / width_ - 0.5);
        *spatial.position_y = float(cy / height_ - 0.5);
        *spatial.scale_x = float(*spatial.scale_x * multiplier_x);
        *spatial.scale_y = float(*spatial.scale_y * multiplier_y);
        *spatial.rotation = float(*spatial.rotation + (P->rotation_degrees - R.parent_rotation_degrees));
    }

    std::vector<ActiveLayer>& layers_;
    const std::vector<ResponsivePin>& pins_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<Visit> visits_;
};

}  // namespace

std::optional<LayerMetrics> layer_metrics(const ActiveLayer& layer, std::uint32_t width, std::uint32_t height) {
    return std::visit(
        [&](const auto& item) -> std::optional<LayerMetrics> {
            const auto size = bitmap_size(item);
            if (!size) return std::nullopt;
            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, ActiveTextLayerItem>) {
                return metrics_of(item.layer, *size, width, height);
            } else {
                return metrics_of(item, *size, width, height);
            }
        },
        layer);
}

std::optional<ResponsivePinReference> capture_pin_reference(const std::vector<ActiveLayer>& layers,
                                                            const utils::Uuid& child, const utils::Uuid& parent,
                                                            std::uint32_t width, std::uint32_t height) {
    const ActiveLayer* c_layer = find_layer(layers, child);
    const ActiveLayer* p_layer = find_layer(layers, parent);
    if (c_layer == nullptr || p_layer == nullptr) return std::nullopt;
    const auto c = layer_metrics(*c_layer, width, height);
    if (!c) return std::nullopt;
    const auto p = layer_metrics(*p_layer, width, height);
    if (!p) return std::nullopt;
    return pin_reference(*c, *p);
}

namespace {

// Lays the clip's layers out as a frame would draw them, before pins: a
// reference is taken from where the layers stand on their own.
class TitleLayoutMeasure final : public TitleLayerMeasure {
public:
    std::optional<LayerMetrics> measure(const types::clip::TextClip& clip, const utils::Uuid& layer_id,
                                        double clip_time, std::uint32_t width, std::uint32_t height) const override {
        const auto layers = descriptor::title_clip_to_raw_active_layers_at(clip, width, height, 0, clip_time);
        const ActiveLayer* layer = find_layer(layers, layer_id);
        if (layer == nullptr) return std::nullopt;
        return layer_metrics(*layer, width, height);
    }
};

}  // namespace

const TitleLayerMeasure& title_layout_measure() {
    static const TitleLayoutMeasure measure;
    return measure;
}

void apply_responsive_pins(std::vector<ActiveLayer>& layers, const std::vector<ResponsivePin>& pins,
                           std::uint32_t width, std::uint32_t height) {
    Pinner(layers, pins, width, height).run();
}

}  // namespace tavik::preview
