#include "previz_scene/actor_mark.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "utils/json/value.hpp"

namespace tavik::previz_scene {

namespace {

// Shortest digits that read back, ".0" on whole numbers, and an exponent
// without "+" for a non-zero magnitude below 1e-4 or from 1e16 on.
std::string received_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    const double magnitude = std::fabs(v);
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, end);
        // "1e-05" / "1.5e+16" into "1e-5" / "1.5e16".
        const std::size_t e = s.find('e');
        std::string exponent = s.substr(e + 1);
        const bool negative = exponent[0] == '-';
        std::size_t digits = exponent.find_first_not_of("+-0");
        return s.substr(0, e) + "e" + (negative ? "-" : "") + exponent.substr(digits);
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, end);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace

json::Error floor_point_error(const std::vector<double>& received) {
    std::string list = "[";
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (i > 0) list += ", ";
        list += received_number(received[i]);
    }
    list += "]";
    return json::Error("a mark's position is the floor point [x, z], two numbers (the height is the floor's); got " +
                       list +
                       ". Someone in a car or on a bike rides it: give the actor mount {\"piece\": <the "
                       "vehicle's id>} instead of a raised mark");
}

}  // namespace tavik::previz_scene

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::ActorMark);
