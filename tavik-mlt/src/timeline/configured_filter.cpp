#include "tavik-mlt/src/timeline/configured_filter.hpp"

#include <cstdio>

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"

namespace tavik::mlt::timeline {

void FilterRequest::animate(std::string name, double value,
                            const std::optional<AutomationCurve>& curve, double multiplier) {
    texts.emplace_back(name, decimal_text(value));
    if (curve) animated.push_back({std::move(name), *curve, multiplier, length, 0.0});
}

std::expected<MltFilter, MltError> create_filter(Graph& graph, std::string_view service,
                                                 std::string_view label) {
    auto name = cstring(service, "filter service");
    if (!name) return std::unexpected(std::move(name).error());
    const MltApi& api = graph.api();
    MltFilter filter = with_service_factory_gate(
        [&] { return api.mlt_factory_filter(graph.profile, name->c_str(), nullptr); });
    if (filter == nullptr) return service_failed("filter", *name, std::string(label));
    return filter;
}

namespace {

Status configure(Graph& graph, MltFilter filter, MltProducer producer, const FilterRequest& r) {
    const MltApi& api = graph.api();
    MltProperties properties = api.mlt_filter_properties(filter);
    const std::uint32_t last = r.start + r.length - 1;  // wraps on purpose
    if (last < r.start) return invalid_timeline(r.label + " filter range overflows");
    auto in = position(r.start);
    if (!in) return std::unexpected(std::move(in).error());
    auto out = position(last);
    if (!out) return std::unexpected(std::move(out).error());
    if (auto s = set_property_int(api, properties, "in", *in); !s) return s;
    if (auto s = set_property_int(api, properties, "out", *out); !s) return s;
    for (const auto& [name, value] : r.integers) {
        if (auto s = set_property_int(api, properties, name, value); !s) return s;
    }
    for (const auto& [name, value] : r.texts) {
        if (auto s = set_property(api, properties, name, value); !s) return s;
    }
    for (const AnimatedProperty& animated : r.animated) {
        auto name = cstring(animated.name, "property name");
        if (!name) return std::unexpected(std::move(name).error());
        auto length = position(animated.length);
        if (!length) return std::unexpected(std::move(length).error());
        for (const AutomationPoint& point : animated.curve.points) {
            if (auto s = set_property_anim(api, properties, name->c_str(),
                                           animated.offset + animated.multiplier * point.value,
                                           point.frame, *length, point.interpolation);
                !s) {
                return s;
            }
        }
    }
    if (const int code = api.mlt_producer_attach(producer, filter); code != 0) {
        return operation_failed("producer_attach", code);
    }
    return {};
}

}  // namespace

Status attach_configured_filter(Graph& graph, MltProducer producer, const FilterRequest& request) {
    auto filter = create_filter(graph, request.service, request.label);
    if (!filter) return std::unexpected(std::move(filter).error());
    if (auto configured = configure(graph, *filter, producer, request); !configured) {
        graph.api().mlt_filter_close(*filter);
        return configured;
    }
    graph.filters.push_back(*filter);
    return {};
}

std::string curve_lut_values_property(const std::vector<double>& values) {
    std::string out;
    out.reserve(values.size() * 12);
    char text[400];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(',');
        std::snprintf(text, sizeof text, "%.9f", values[i]);
        out += text;
    }
    return out;
}

Status set_automation_property(const MltApi& api, MltProperties properties, std::string_view name,
                               const std::optional<AutomationCurve>& curve, std::uint32_t length,
                               double value) {
    auto c_name = cstring(name, "animated property");
    if (!c_name) return std::unexpected(std::move(c_name).error());
    auto animation_length = position(length);
    if (!animation_length) return std::unexpected(std::move(animation_length).error());
    if (!curve || curve->points.empty()) {
        return set_property_anim(api, properties, c_name->c_str(), value, 0, *animation_length, 1);
    }
    if (curve->points.front().frame != 0) {
        if (auto s = set_property_anim(api, properties, c_name->c_str(), value, 0,
                                       *animation_length, 1);
            !s) {
            return s;
        }
    }
    for (const AutomationPoint& point : curve->points) {
        if (auto s = set_property_anim(api, properties, c_name->c_str(), point.value, point.frame,
                                       *animation_length, point.interpolation);
            !s) {
            return s;
        }
    }
    return {};
}

}  // namespace tavik::mlt::timeline
