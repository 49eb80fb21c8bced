#pragma once
// The grade, transform, audio, video-effect, mask and stroke records of a
// clip written as the timeline language's. None of them fails; animated
// values go through the keyframe writers (to_ast_anim.hpp), so key times
// follow the rate of the sequence being written.

#include <optional>
#include <vector>

#include "taviklang/ast/audio.hpp"
#include "taviklang/ast/colour.hpp"
#include "taviklang/ast/curves.hpp"
#include "taviklang/ast/effects.hpp"
#include "taviklang/ast/mask.hpp"
#include "taviklang/ast/spatial.hpp"
#include "taviklang/ast/text.hpp"
#include "types/animation.hpp"
#include "types/audio_effect.hpp"
#include "types/clip/text.hpp"
#include "types/mask.hpp"
#include "types/spatial/color_ops.hpp"
#include "types/spatial/transform.hpp"
#include "types/video_effect.hpp"

namespace tavik::bridge {

// Position, scale, rotation, anchor and crop one to one; `flip` stays unset.
taviklang::ast::SpatialOps spatial_ops_to_ast(const types::SpatialOps& spatial);

// Finite points clamped to 0..1, stably sorted by x (total order), and of
// each run sharing floor(255 x) only the last kept. May be empty.
std::vector<taviklang::ast::CurvePoint> canonical_rgb_curve_points(const types::Curve& curve);

// Every point copied, or nothing when each y lies within 2^-52 of the flat
// 0.5 (a curve that changes nothing).
std::optional<taviklang::ast::Curve> hue_sat_curve_to_ast(const types::Curve& curve);

// Each member one to one.
taviklang::ast::VignetteOps vignette_to_ast(const types::Vignette& vignette);
taviklang::ast::CreativeOps creative_to_ast(const types::Creative& creative);

// Each range's centre ± half its width, ends within 0..360 (hue) or 0..100
// (NaN as 0); the saturation change as a factor, the lightness change as a
// fraction; denoise and blur are not carried.
taviklang::ast::HslSelectOps hsl_secondary_to_ast(const types::HslSecondary& hsl);

// No default is elided here except the absent sections; lift, gamma, gain,
// offset and the colour space are never written (the sidecar keeps them).
taviklang::ast::ColorOps color_ops_to_ast(const types::ColorOps& color_ops);

// A static volume within 2^-52 of 1 is left out; every enabled effect sets
// its kind's slot (a later one of a kind wins) and joins the chain in order.
taviklang::ast::AudioOps audio_effects_to_audio_ops(const types::AnimatableValue<double>& volume,
                                                    const std::vector<types::AudioEffect>& audio_effects);

// Each enabled effect that has a form in the language, in order.
std::vector<taviklang::ast::Effect> video_effects_to_ast(const std::vector<types::VideoEffect>& effects);

// The mask's box in percent of the frame (its own coordinates are
// fractions); parameters at their defaults (no feather or expansion, full
// opacity, not inverted, additive) are left out.
taviklang::ast::MaskNode mask_to_ast(const types::Mask& mask);

// Colour and width written; a centred stroke writes no position.
taviklang::ast::TextStroke text_stroke_to_ast(const types::clip::TextStroke& stroke);

}  // namespace tavik::bridge
