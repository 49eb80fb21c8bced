#pragma once
// A clip's grade, transform, masks, video effects and audio effects as the
// syntax tree holds them, turned into the project model's records.
//
// Whatever the text leaves out takes a fixed default; whatever the model
// cannot hold is dropped. The only refusal of the text itself is a video
// effect kind without a model counterpart ("Unsupported video effect in
// .tavik: {}"); a time with a zero denominator, which only a tree built in
// memory can hold, fails too (see AstReader). Objects the text does not
// identify (masks, effects) get a new random id on every conversion.

#include <optional>
#include <utility>
#include <vector>

#include "bridge/bridge_error.hpp"
#include "bridge/from_ast_anim.hpp"
#include "taviklang/ast/audio.hpp"
#include "taviklang/ast/colour.hpp"
#include "taviklang/ast/effects.hpp"
#include "taviklang/ast/mask.hpp"
#include "taviklang/ast/spatial.hpp"
#include "types/audio_effect.hpp"
#include "types/mask.hpp"
#include "types/spatial/color_ops.hpp"
#include "types/spatial/transform.hpp"
#include "types/video_effect.hpp"

namespace tavik::bridge {

// ---- Grades, transforms and masks ---------------------------------------------

BridgeResult<types::ColorOps> color_ops_from_ast(const ast::ColorOps& ops);
BridgeResult<types::SpatialOps> spatial_ops_from_ast(const ast::SpatialOps& ops);
BridgeResult<types::Mask> mask_from_ast(const ast::MaskNode& node);

// One channel of the grade's RGB curves: a missing curve is the identity
// (0, 0)–(1, 1); the points go through `canonical_rgb_curve_points`.
types::Curve rgb_curve_from_engine(const std::optional<ast::Curve>& points);

// ---- Video and audio effects ---------------------------------------------------

// The model effect of a tree effect, enabled, without a time range or
// animations; nine kinds are refused.
BridgeResult<types::VideoEffect> video_effect_from_ast(const ast::Effect& effect);

// The model's parameters of one audio effect of the chain; nothing for
// `Loudness`, which the model has no effect for.
std::optional<types::AudioEffectParams> audio_effect_params_from_ast(const ast::AudioEffect& effect);

// An enabled effect with a new id.
types::AudioEffect new_audio_effect(types::AudioEffectParams params);

struct ClipAudio {
    types::AnimatableValue<double> volume;  // static 1.0 when the text gives none
    std::vector<types::AudioEffect> effects;
};

// A non-empty effect chain is the list; otherwise the single-effect slots
// in the fixed order eq, compressor, limiter, denoise, gate, reverb,
// parametric_eq, de_esser.
BridgeResult<ClipAudio> audio_effects_from_audio_ops(const ast::AudioOps& ops);

// ---- The same inside a larger conversion -------------------------------------
// These record a failure in `r` instead of returning it; the caller's
// `r.finish` reports the first one.

types::ColorOps color_ops_from_ast(AstReader& r, const ast::ColorOps& ops);
types::SpatialOps spatial_ops_from_ast(AstReader& r, const ast::SpatialOps& ops);
types::Mask mask_from_ast(AstReader& r, const ast::MaskNode& node);
std::optional<types::VideoEffect> video_effect_from_ast(AstReader& r, const ast::Effect& effect);
ClipAudio audio_effects_from_audio_ops(AstReader& r, const ast::AudioOps& ops);

// Every effect in order; stops at the first refusal.
std::vector<types::VideoEffect> video_effects_from_ast(AstReader& r, const std::vector<ast::Effect>& effects);

}  // namespace tavik::bridge
