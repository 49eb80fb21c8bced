#pragma once
// How a keyed mark's move to the next mark of its list is paced: held until
// the next mark, or eased along the cubic Bézier from (0, 0) to (1, 1) whose
// inner control points are (x1, y1) and (x2, y2). Nothing in the JSON says
// which form a curve takes: [x1, y1, x2, y2] is the handles, "hold" the mode.
// The reader checks the form only; `valid_key_curve` checks the range.

#include <array>
#include <optional>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "utils/json/json.hpp"

namespace tavik::previz_scene {

enum class KeyCurveMode { Hold };

struct KeyCurve {
    using Handles = std::array<double, 4>;  // x1, y1, x2, y2
    std::variant<Handles, KeyCurveMode> form = KeyCurveMode::Hold;

    friend bool operator==(const KeyCurve&, const KeyCurve&) = default;
};

// True for no curve, for hold, and for handles that are all finite and
// within 0..1 (ends included).
bool valid_key_curve(const std::optional<KeyCurve>& curve);

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::KeyCurveMode>
    : tavik::json::Enum<tavik::previz_scene::KeyCurveMode, "KeyCurveMode"> {
    static constexpr auto variants =
        names<tavik::previz_scene::KeyCurveMode>({{tavik::previz_scene::KeyCurveMode::Hold, "hold"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::KeyCurve>
    : tavik::json::Untagged<tavik::previz_scene::KeyCurve, "KeyCurve"> {
    static constexpr std::size_t form_count = 2;
    static bool read_form(std::size_t form, const nlohmann::json& whole, tavik::previz_scene::KeyCurve& out);

    template <class W>
    static bool write(W& w, const tavik::previz_scene::KeyCurve& v) {
        using tavik::previz_scene::KeyCurve;
        if (const auto* h = std::get_if<KeyCurve::Handles>(&v.form)) {
            return Codec<KeyCurve::Handles>::write(w, *h);
        }
        return Codec<tavik::previz_scene::KeyCurveMode>::write(w, std::get<tavik::previz_scene::KeyCurveMode>(v.form));
    }
};

TAVIK_JSON_EXTERN(tavik::previz_scene::KeyCurve);
