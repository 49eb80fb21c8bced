#include "tavik-mlt/src/timeline/pipeline_stages.hpp"

#include <algorithm>

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/src/timeline/configured_filter.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt::timeline {

GeometryRect video_geometry_rect(const Graph& graph, const ClipSpec& clip,
                                 const VideoTransformPoint* point) {
    if (!clip.transform && !clip.crop) {
        return {0, 0, static_cast<double>(graph.width), static_cast<double>(graph.height), 1};
    }
    const double sw = clip.transform ? clip.transform->source_width : clip.crop->source_width;
    const double sh = clip.transform ? clip.transform->source_height : clip.crop->source_height;
    const double aspect = graph.sample_aspect;
    const double frame_width = aspect * graph.width;
    const double frame_height = graph.height;
    const double s = std::min(frame_width / sw, frame_height / sh);
    const double fw = s * sw;
    const double fh = s * sh;
    const double mx = (frame_width - fw) / 2;
    const double my = (frame_height - fh) / 2;
    VideoTransformValues values;
    if (point != nullptr) {
        values = *point;
    } else if (clip.transform) {
        values = *clip.transform;
    }
    double cx = 0;
    double cy = 0;
    double cw = fw;
    double ch = fh;
    if (clip.crop) {
        const CropSpec& c = *clip.crop;
        cx = c.left / sw;
        cy = c.top / sh;
        cw = fw * (sw - c.left - c.right) / sw;
        ch = fh * (sh - c.top - c.bottom) / sh;
    }
    GeometryRect rect;
    rect.x = (frame_width * values.translate_x + mx +
              fw * (values.anchor_x + values.scale_x * (cx - values.anchor_x))) /
             aspect;
    rect.y = frame_height * values.translate_y + my +
             fh * (values.anchor_y + values.scale_y * (cy - values.anchor_y));
    rect.width = values.scale_x * cw / aspect;
    rect.height = values.scale_y * ch;
    rect.opacity = 1;
    return rect;
}

Status attach_input_color_filter(Graph& graph, MltProducer producer,
                                 const std::optional<InputColorSpec>& input, std::uint32_t start,
                                 std::uint32_t length) {
    const InputColorSpec plain{};
    const InputColorSpec& spec = input ? *input : plain;
    const auto as_int = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, kMltAbiMax)); };
    FilterRequest request{"tavik.working_space",
                          "source to Rec.709 input transform",
                          {{"source_primaries", as_int(input ? spec.source_primaries : 0)},
                           {"source_transfer", as_int(input ? spec.source_transfer : 0)},
                           {"tone_map", as_int(input ? spec.tone_map : 0)},
                           {"source_peak_nits", input ? spec.source_peak_nits : 100},
                           {"output_linear", graph.output_linear ? 1 : 0}},
                          {}};
    request.start = start;
    request.length = length;
    return attach_configured_filter(graph, producer, request);
}

Status attach_crop_filter(Graph& graph, MltProducer producer, const CropSpec& crop,
                          std::uint32_t start, std::uint32_t length) {
    for (const std::uint32_t edge : {crop.left, crop.right, crop.top, crop.bottom}) {
        if (edge > kMltAbiMax) return invalid_timeline(kFramePositionError);
    }
    FilterRequest request{
        "crop",
        "source crop " + std::to_string(crop.source_width) + "x" + std::to_string(crop.source_height) +
            " +" + std::to_string(crop.left) + "/" + std::to_string(crop.top) + " -" +
            std::to_string(crop.right) + "/" + std::to_string(crop.bottom),
        {{"left", static_cast<std::int32_t>(crop.left)},
         {"right", static_cast<std::int32_t>(crop.right)},
         {"top", static_cast<std::int32_t>(crop.top)},
         {"bottom", static_cast<std::int32_t>(crop.bottom)}},
        {}};
    request.start = start;
    request.length = length;
    return attach_configured_filter(graph, producer, request);
}

Status attach_opacity_filter(Graph& graph, MltProducer producer,
                             const std::optional<AutomationCurve>& curve, std::uint32_t start,
                             std::uint32_t length, double opacity) {
    const std::string text = decimal_text(opacity);
    FilterRequest request{"brightness", "opacity " + text, {}, {}};
    request.start = start;
    request.length = length;
    request.animate("alpha", opacity, curve);
    return attach_configured_filter(graph, producer, request);
}

Status attach_adjustment_mix(Graph& graph, MltProducer producer, const AdjustmentMix& mix) {
    if (mix.blend_mode > kMltAbiMax) return invalid_timeline(kFramePositionError);
    FilterRequest request{"tavik.adjustment_mix",
                          "adjustment mix " + decimal_text(mix.opacity),
                          {{"blend_mode", static_cast<std::int32_t>(mix.blend_mode)}},
                          {}};
    request.start = 0;
    request.length = mix.length;
    request.animate("opacity", mix.opacity, mix.opacity_curve);
    return attach_configured_filter(graph, producer, request);
}

Status attach_scaler_normalizer(Graph& graph, MltProducer producer, std::string_view clip_label) {
    const MltApi& api = graph.api();
    MltFilter filter = with_service_factory_gate([&] {
        MltFilter made = api.mlt_factory_filter(graph.profile, "swscale", nullptr);
        return made != nullptr ? made : api.mlt_factory_filter(graph.profile, "rescale", nullptr);
    });
    if (filter == nullptr) return service_failed("filter", "swscale", std::string(clip_label));
    MltProperties properties = api.mlt_filter_properties(filter);
    if (auto s = set_property_int(api, properties, "_loader", 1); !s) {
        api.mlt_filter_close(filter);
        return s;
    }
    if (const int code = api.mlt_producer_attach(producer, filter); code != 0) {
        api.mlt_filter_close(filter);
        return operation_failed("producer_attach", code);
    }
    graph.filters.push_back(filter);
    return {};
}

Status attach_output_lut(Graph& graph, const OutputLut& lut) {
    if (!lut.path.is_absolute()) return invalid_timeline("output LUT path must be absolute");
    const std::string& bytes = lut.path.native();
    if (utils::lossy_utf8(bytes) != bytes) {
        return invalid_timeline("Output LUT path is not valid UTF-8: " + utils::lossy_utf8(bytes));
    }
    FilterRequest request{"tavik.lut", "Output LUT " + bytes, {}, {{"path", bytes}}};
    request.start = 0;
    request.length = graph.duration;
    return attach_configured_filter(graph, graph.tractor_producer(), request);
}

Status attach_display_transform(Graph& graph, DisplayColorSpace target) {
    if (target == DisplayColorSpace::Rec709 && !graph.output_linear) return {};
    FilterRequest request{"tavik.display_transform",
                          "sequence display transform",
                          {{"target", static_cast<std::int32_t>(target)},
                           {"input_linear", graph.output_linear ? 1 : 0}},
                          {}};
    request.start = 0;
    request.length = graph.duration;
    return attach_configured_filter(graph, graph.tractor_producer(), request);
}

}  // namespace tavik::mlt::timeline
