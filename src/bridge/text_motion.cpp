#include "bridge/text_motion.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;
namespace clip = types::clip;

namespace {

// The enumerations are declared in the same order on both sides.
static_assert(static_cast<int>(ast::TextMotionEffect::Spotlight) ==
              static_cast<int>(clip::TextMotionEffect::Spotlight));
static_assert(static_cast<int>(ast::TextMotionUnit::Char) == static_cast<int>(clip::TextMotionUnit::Char));

std::optional<ast::TextMotionStep> step_to_ast(const std::optional<clip::TextMotionStep>& step) {
    if (!step) return std::nullopt;
    return ast::TextMotionStep{static_cast<ast::TextMotionEffect>(step->effect),
                               static_cast<ast::TextMotionUnit>(step->unit), step->duration};
}

std::optional<clip::TextMotionStep> step_from_ast(const std::optional<ast::TextMotionStep>& step) {
    if (!step) return std::nullopt;
    return clip::TextMotionStep{static_cast<clip::TextMotionEffect>(step->effect),
                                static_cast<clip::TextMotionUnit>(step->unit), step->duration};
}

}  // namespace

ast::TextMotion motion_to_ast(const clip::TextMotion& motion) {
    return {step_to_ast(motion.enter), step_to_ast(motion.emphasis), step_to_ast(motion.exit)};
}

std::optional<clip::TextMotion> motion_from_ast(const ast::TextMotion& motion) {
    if (!motion.motion_in && !motion.motion_emphasis && !motion.motion_out) return std::nullopt;
    return clip::TextMotion{step_from_ast(motion.motion_in), step_from_ast(motion.motion_emphasis),
                            step_from_ast(motion.motion_out)};
}

}  // namespace tavik::bridge
