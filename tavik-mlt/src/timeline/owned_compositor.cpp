#include "tavik-mlt/src/timeline/owned_compositor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tavik::mlt::timeline {

namespace {

constexpr double kNearTolerance = 1.7763568394002505e-15;  // 2^-49

}  // namespace

bool near_value(double value, double target) {
    return std::fabs(value - target) <= std::max(std::fabs(value), 1.0) * kNearTolerance;
}

bool transform_values_are_identity(const VideoTransformValues& values) {
    const VideoTransformValues identity;
    const auto actual = values.as_array();
    const auto expected = identity.as_array();
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (!near_value(actual[i], expected[i])) return false;
    }
    return true;
}

bool adjustment_transform_is_blend_only(const VideoTransformSpec& transform) {
    return transform.mask_frames.empty() && transform_values_are_identity(transform) &&
           std::ranges::all_of(transform.points, [](const VideoTransformPoint& point) {
               return transform_values_are_identity(point);
           });
}

namespace owned_compositor {

namespace {

bool rotation_or_window(const VideoTransformValues& v) {
    return !near_value(v.rotation_degrees, 0.0) || !near_value(v.crop_x, 0.0) ||
           !near_value(v.crop_y, 0.0) || !near_value(v.crop_width, 1.0) ||
           !near_value(v.crop_height, 1.0);
}

constexpr std::array<const char*, 11> kChannelNames = {
    "translate_x", "translate_y", "scale_x", "scale_y", "rotation_degrees", "anchor_x",
    "anchor_y",    "crop_x",      "crop_y",  "crop_width", "crop_height"};

void append_fixed17(std::string& out, double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.17f", value);
    out += text;
}

}  // namespace

bool video_transform_requires_owned_compositor(const VideoTransformSpec& transform) {
    return transform.blend_mode != 0 || !transform.mask_frames.empty() ||
           rotation_or_window(transform) ||
           std::ranges::any_of(transform.points, [](const VideoTransformPoint& point) {
               return rotation_or_window(point);
           });
}

std::vector<MotionChannel> motion_channels(const VideoTransformSpec& transform,
                                           const std::optional<CropSpec>& crop) {
    std::optional<std::array<double, 4>> window;
    if (crop) {
        const double w = transform.source_width;
        const double h = transform.source_height;
        window = std::array<double, 4>{
            crop->left / w, crop->top / h,
            (w - static_cast<double>(crop->left) - static_cast<double>(crop->right)) / w,
            (h - static_cast<double>(crop->top) - static_cast<double>(crop->bottom)) / h};
    }
    const auto values_at = [&window](const VideoTransformValues& values) {
        auto all = values.as_array();
        if (window) std::copy(window->begin(), window->end(), all.begin() + 7);
        return all;
    };
    std::vector<MotionChannel> channels;
    channels.reserve(kChannelNames.size());
    for (const char* name : kChannelNames) channels.push_back({name, {}});
    if (transform.points.empty()) {
        const auto values = values_at(transform);
        for (std::size_t i = 0; i < channels.size(); ++i) {
            channels[i].curve.points.push_back({0, values[i], 1});
        }
        return channels;
    }
    for (const VideoTransformPoint& point : transform.points) {
        const auto values = values_at(point);
        for (std::size_t i = 0; i < channels.size(); ++i) {
            channels[i].curve.points.push_back({point.frame, values[i], 1});
        }
    }
    return channels;
}

std::string encode_video_mask_frame(const VideoMaskFrameSpec& frame) {
    std::string out = std::to_string(frame.frame);
    for (const VideoMaskSpec& mask : frame.masks) {
        std::array<double, 4> shape{};
        const std::vector<MaskPoint>* polygon = nullptr;
        if (const auto* e = std::get_if<MaskEllipse>(&mask.shape)) {
            shape = {e->center_x, e->center_y, e->radius_x, e->radius_y};
        } else if (const auto* r = std::get_if<MaskRectangle>(&mask.shape)) {
            shape = {r->x, r->y, r->width, r->height};
        } else {
            polygon = &std::get<MaskPolygon>(mask.shape).points;
        }
        out += '|';
        out += std::to_string(mask.shape.index());
        out += mask.inverted ? ",1," : ",0,";
        out += std::to_string(mask.mode);
        for (const double value : {mask.opacity, mask.feather, mask.expansion, shape[0], shape[1],
                                   shape[2], shape[3]}) {
            out += ',';
            append_fixed17(out, value);
        }
        out += ',';
        out += std::to_string(polygon ? polygon->size() : 0);
        if (polygon) {
            for (const MaskPoint& p : *polygon) {
                out += ',';
                append_fixed17(out, p.x);
                out += ',';
                append_fixed17(out, p.y);
            }
        }
    }
    return out;
}

}  // namespace owned_compositor

}  // namespace tavik::mlt::timeline
