#include "state/editor/validation.hpp"

#include <string>

#include "state/editor/effect_validation.hpp"
#include "types/export/settings.hpp"

namespace tavik::state::editor {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr double kMaxStrokeWidth = 100;

}  // namespace

std::expected<void, TavikError> validate_command(const types::Sequence& sequence, const EditCommand& command) {
    return effect_validation::validate(sequence, command);
}

std::expected<void, TavikError> validate_hex_color(std::string_view text) {
    const bool length_ok = text.size() == 4 || text.size() == 7 || text.size() == 9;
    bool ok = length_ok && text.front() == '#';
    for (std::size_t i = 1; ok && i < text.size(); ++i) ok = is_hex_digit(text[i]);
    if (ok) return {};
    return rejected("Invalid hex color: " + std::string(text) + ". Expected #RGB, #RRGGBB, or #RRGGBBAA");
}

std::expected<void, TavikError> validate_text_stroke(const std::optional<types::clip::TextStroke>& stroke) {
    if (!stroke) return {};
    if (auto color = validate_hex_color(stroke->color); !color) return color;
    if (!(stroke->width >= 0 && stroke->width <= kMaxStrokeWidth)) {
        using types::export_::plain_number_text;
        return rejected("Stroke width " + plain_number_text(stroke->width) + " out of range [" +
                        plain_number_text(0) + ", " + plain_number_text(kMaxStrokeWidth) + "]");
    }
    return {};
}

}  // namespace tavik::state::editor
