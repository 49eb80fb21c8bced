#include "previz_scene/set_piece.hpp"

#include <algorithm>
#include <cmath>

#include "utils/json/value.hpp"

namespace tavik::previz_scene {

namespace {

// The excess of |offset| over half a side; a NaN excess counts as 0, as
// std::fmax ignores a NaN operand.
double excess(double offset, double side) { return std::fmax(std::fabs(offset) - side / 2.0, 0.0); }

}  // namespace

double SetPiece::footprint_distance(double x, double z) const {
    const double theta = rotation_y * 0.017453292519943295;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    const double dx = x - position[0];
    const double dz = z - position[2];
    // Into the piece's own frame: a positive turn carries its +x toward -z.
    const double lx = dx * c - dz * s;
    const double lz = dx * s + dz * c;
    return std::hypot(excess(lx, size[0]), excess(lz, size[2]));
}

namespace compat {

void fill_piece_sizes(nlohmann::json& document) {
    if (!document.is_object()) return;
    const auto set = document.find("set");
    if (set == document.end() || !set->is_array()) return;
    for (nlohmann::json& piece : *set) {
        if (!piece.is_object()) continue;
        if (!piece.contains("size")) piece["size"] = nlohmann::json::array({1.0, 1.0, 1.0});
        const nlohmann::json size = piece["size"];
        const auto marks = piece.find("marks");
        if (marks == piece.end() || !marks->is_array()) continue;
        for (nlohmann::json& mark : *marks) {
            if (mark.is_object() && !mark.contains("size")) mark["size"] = size;
        }
    }
}

}  // namespace compat

}  // namespace tavik::previz_scene

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::SetPiece);
