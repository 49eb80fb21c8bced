#pragma once
// Motion declarations of graphic elements: keyframed tracks of a few
// animatable properties and an optional enter/exit preset, kept as compact
// JSON in the element's `data-tavik-motion` attribute.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphic_document_tags.hpp"

namespace tavik::graphic_document::motion {

struct GraphicMotionKeyframe {
    std::uint32_t frame = 0;
    std::string value;
    std::string easing;
    bool operator==(const GraphicMotionKeyframe&) const = default;
};

struct GraphicMotionPreset {
    std::string enter = "none";
    std::string exit = "none";
    std::uint32_t enter_frames = 15;
    std::uint32_t exit_frames = 15;
    std::uint32_t stagger_frames = 3;
    std::string easing = "ease-out";
    bool operator==(const GraphicMotionPreset&) const = default;
};

// Keys of each list ascend by frame, unique.
using MotionTracks = std::map<std::string, std::vector<GraphicMotionKeyframe>>;

struct MotionSpec {
    MotionTracks tracks;
    std::optional<GraphicMotionPreset> preset;
    bool empty() const { return tracks.empty() && !preset; }
    bool operator==(const MotionSpec&) const = default;
};

struct GraphicMotionLayer {
    std::string element;
    MotionTracks tracks;
    std::optional<GraphicMotionPreset> preset;
    bool operator==(const GraphicMotionLayer&) const = default;
};

// Makes an element a beat over the whole graphic when its declaration is
// written.
struct BeatMarking {
    std::string name;
    double duration_secs = 0;
};

std::expected<MotionSpec, std::string> read_motion(const tags::Tag& tag);
std::string write_motion(std::string_view text, const tags::Tag& tag, const MotionSpec& spec,
                         const std::optional<BeatMarking>& beat);
std::expected<std::vector<GraphicMotionLayer>, std::string> motion_layers(std::string_view text);
std::optional<std::string> validate_motion_easing(std::string_view name);

// The compact JSON of a declaration, and of a list of layers.
std::string to_json(const MotionSpec& spec);
std::string to_json(const std::vector<GraphicMotionLayer>& layers);

}  // namespace tavik::graphic_document::motion
