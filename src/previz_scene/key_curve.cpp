#include "previz_scene/key_curve.hpp"

#include <cmath>

#include "utils/json/untagged.hpp"

namespace tavik::previz_scene {

bool valid_key_curve(const std::optional<KeyCurve>& curve) {
    if (!curve) return true;
    const auto* h = std::get_if<KeyCurve::Handles>(&curve->form);
    if (h == nullptr) return true;
    for (double v : *h) {
        // Written so that a NaN fails too.
        if (!(v >= 0.0 && v <= 1.0)) return false;
    }
    return true;
}

}  // namespace tavik::previz_scene

bool tavik::json::Codec<tavik::previz_scene::KeyCurve>::read_form(std::size_t form, const nlohmann::json& whole,
                                                                  tavik::previz_scene::KeyCurve& out) {
    using tavik::previz_scene::KeyCurve;
    using tavik::previz_scene::KeyCurveMode;
    if (form == 0) {
        auto handles = json::from_value<KeyCurve::Handles>(whole);
        if (!handles) return false;
        out.form = *handles;
        return true;
    }
    // The mode as a plain string or as {"hold": null}, not as buffered
    // content's {"hold": {}}.
    auto mode = json::from_value<KeyCurveMode>(whole);
    if (!mode) return false;
    out.form = *mode;
    return true;
}

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::KeyCurve);
