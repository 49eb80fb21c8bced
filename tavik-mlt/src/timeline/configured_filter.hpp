#pragma once
// The one way a filter is created, configured and attached while a graph is
// built: a request names the service, its properties and the frame range,
// and the filter joins the graph's owned filters or is closed on failure.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavik-mlt/timeline/animated.hpp"
#include "tavik-mlt/timeline/automation.hpp"
#include "tavik-mlt/timeline/graph.hpp"

namespace tavik::mlt::timeline {

struct AnimatedProperty {
    std::string name;
    AutomationCurve curve;
    double multiplier = 1.0;
    std::uint32_t length = 0;  // animation length in frames
    double offset = 0.0;
};

struct FilterRequest {
    std::string service;
    std::string label;  // only for messages
    std::vector<std::pair<std::string, std::int32_t>> integers;
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<AnimatedProperty> animated;
    std::uint32_t start = 0;   // on the producer's clock
    std::uint32_t length = 0;  // frames

    // A static value as text and, when a curve is given, its keyframes (each
    // point's value times `multiplier`) on the same property over the
    // request's length, which must be set first.
    void animate(std::string name, double value, const std::optional<AutomationCurve>& curve,
                 double multiplier = 1.0);
    void animate(std::string name, const Animated<double>& parameter) {
        animate(std::move(name), parameter.value, parameter.curve);
    }
};

Status attach_configured_filter(Graph& graph, MltProducer producer, const FilterRequest& request);

// Creates the named filter under the service factory gate; ServiceCreation
// for `label` when MLT cannot.
std::expected<MltFilter, MltError> create_filter(Graph& graph, std::string_view service,
                                                 std::string_view label);

// Every sample with nine decimals, joined by "," ("0.500000000,1.000000000").
std::string curve_lut_values_property(const std::vector<double>& values);

// One animated double from an optional curve: without one, the static value
// at frame 0; with one, a leading static keyframe when its first point is
// later than 0, then every point with its own interpolation.
Status set_automation_property(const MltApi& api, MltProperties properties, std::string_view name,
                               const std::optional<AutomationCurve>& curve, std::uint32_t length,
                               double value);

}  // namespace tavik::mlt::timeline
