#include "state/editor/validation_shim.hpp"

#include <cctype>
#include <string>

#include "state/editor/edit_outcome.hpp"
#include "utils/json/error.hpp"

namespace tavik::state::editor {
std::expected<void, TavikError> validate_hex_color(std::string_view text) {
    bool ok = (text.size() == 4 || text.size() == 7 || text.size() == 9) && text.front() == '#';
    for (std::size_t i = 1; ok && i < text.size(); ++i) ok = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (ok) return {};
    return rejected("Invalid hex color: " + std::string(text) + ". Expected #RGB, #RRGGBB, or #RRGGBBAA");
}
std::expected<void, TavikError> validate_text_stroke(const std::optional<types::clip::TextStroke>& stroke) {
    if (!stroke) return {};
    if (auto ok = validate_hex_color(stroke->color); !ok) return ok;
    if (stroke->width >= 0 && stroke->width <= 100) return {};
    return rejected("Stroke width " + json::display_float(stroke->width) + " out of range [0, 100]");
}
}  // namespace tavik::state::editor
