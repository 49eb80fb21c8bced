#pragma once
// Text motion between the project model and the timeline language. Both
// sides name the same effects and units, so the steps carry over by name.

#include <optional>

#include "taviklang/ast/text.hpp"
#include "types/clip/text_motion.hpp"

namespace tavik::bridge {

// `motion_in`, `motion_emphasis`, `motion_out` from enter, emphasis, exit.
taviklang::ast::TextMotion motion_to_ast(const types::clip::TextMotion& motion);

// None when the text gives no step at all; otherwise a motion whose missing
// steps are absent.
std::optional<types::clip::TextMotion> motion_from_ast(const taviklang::ast::TextMotion& motion);

}  // namespace tavik::bridge
