#pragma once
// TEMPORARY until the validation helpers land: the hex colour and text
// stroke checks the text commands call.
#include <expected>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "types/clip/text.hpp"

namespace tavik::state::editor {
std::expected<void, TavikError> validate_hex_color(std::string_view text);
std::expected<void, TavikError> validate_text_stroke(const std::optional<types::clip::TextStroke>& stroke);
}  // namespace tavik::state::editor
