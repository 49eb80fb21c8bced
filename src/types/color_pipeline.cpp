#include "types/color_pipeline.hpp"
#include "utils/json/value.hpp"

#include <ostream>
#include <string_view>
#include <vector>

#include "types/project_path.hpp"

namespace tavik::types {

namespace {

void print_quoted(std::ostream& os, std::string_view text) {
    os << '"';
    for (char c : text) {
        if (c == '"' || c == '\\') os << '\\';
        os << c;
    }
    os << '"';
}

void print_optional_text(std::ostream& os, const std::optional<std::string>& text) {
    if (!text) {
        os << "None";
        return;
    }
    os << "Some(";
    print_quoted(os, *text);
    os << ')';
}

// The components of a path as the comparison sees them: "/" for a root,
// then the non-empty names, `.` kept only at the start of a relative path.
}  // namespace

std::ostream& operator<<(std::ostream& os, const ColorSpaceId& id) {
    os << "ColorSpaceId(";
    print_quoted(os, id.text());
    return os << ')';
}

std::ostream& operator<<(std::ostream& os, const WorkingSpaceMode& mode) {
    if (std::holds_alternative<SdrRec709Display>(mode)) return os << "SdrRec709Display";
    if (std::holds_alternative<SdrRec709Linear>(mode)) return os << "SdrRec709Linear";
    return os << "Custom { id: " << std::get<CustomWorkingSpace>(mode).id << " }";
}

std::ostream& operator<<(std::ostream& os, ToneMapOp op) {
    switch (op) {
        case ToneMapOp::None: return os << "None";
        case ToneMapOp::Bt2390: return os << "Bt2390";
        case ToneMapOp::Spline: return os << "Spline";
        case ToneMapOp::Hable: return os << "Hable";
        case ToneMapOp::Reinhard: return os << "Reinhard";
    }
    return os << "ToneMapOp(" << static_cast<int>(op) << ')';
}

std::ostream& operator<<(std::ostream& os, const SequenceColorSettings& s) {
    os << "SequenceColorSettings { working_space: " << s.working_space
       << ", display: " << s.display << ", view: ";
    print_optional_text(os, s.view);
    return os << ", tone_map: " << s.tone_map << " }";
}

std::ostream& operator<<(std::ostream& os, const ColorRoles& r) {
    return os << "ColorRoles { default: " << r.default_role << ", scene_linear: " << r.scene_linear
              << ", color_timing: " << r.color_timing << ", data: " << r.data
              << ", interchange_scene: " << r.interchange_scene << " }";
}

std::ostream& operator<<(std::ostream& os, const ProjectColorSettings& s) {
    os << "ProjectColorSettings { default_working_space: " << s.default_working_space
       << ", default_display: " << s.default_display << ", roles: ";
    if (s.roles) {
        os << "Some(" << *s.roles << ')';
    } else {
        os << "None";
    }
    os << ", ocio_config_path: ";
    print_optional_text(os, s.ocio_config_path);
    return os << " }";
}

bool operator==(const ProjectColorSettings& a, const ProjectColorSettings& b) {
    if (a.default_working_space != b.default_working_space ||
        a.default_display != b.default_display || a.roles != b.roles ||
        a.ocio_config_path.has_value() != b.ocio_config_path.has_value()) {
        return false;
    }
    return !a.ocio_config_path || same_path_components(*a.ocio_config_path, *b.ocio_config_path);
}

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::HdrMetadata);
TAVIK_JSON_INSTANTIATE(tavik::types::ColorSpace);
TAVIK_JSON_INSTANTIATE(tavik::types::MediaColorMetadata);
TAVIK_JSON_INSTANTIATE(tavik::types::SdrRec709Display);
TAVIK_JSON_INSTANTIATE(tavik::types::SdrRec709Linear);
TAVIK_JSON_INSTANTIATE(tavik::types::CustomWorkingSpace);
TAVIK_JSON_INSTANTIATE(tavik::types::WorkingSpaceMode);
TAVIK_JSON_INSTANTIATE(tavik::types::SequenceColorSettings);
TAVIK_JSON_INSTANTIATE(tavik::types::ColorRoles);
TAVIK_JSON_INSTANTIATE(tavik::types::ProjectColorSettings);
