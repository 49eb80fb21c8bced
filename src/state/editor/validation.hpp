#pragma once
// Payload validation of an edit command against the sequence it will change:
// run by the editor after grid snapping and before any handler, so that a
// refused payload never reaches a handler. Also the small payload checks
// that several handler families share (colours, text strokes).

#include <expected>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "state/editor/edit_outcome.hpp"
#include "types/clip/text.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Succeeds when the command may be handed to its handler; an error is
// returned by the editor as it stands. Reads only.
std::expected<void, TavikError> validate_command(const types::Sequence& sequence, const EditCommand& command);

// "#RGB", "#RRGGBB" or "#RRGGBBAA" with hexadecimal digits of either case.
std::expected<void, TavikError> validate_hex_color(std::string_view text);

// An absent stroke, or one with a hex colour and a width in [0, 100].
std::expected<void, TavikError> validate_text_stroke(const std::optional<types::clip::TextStroke>& stroke);

}  // namespace tavik::state::editor
