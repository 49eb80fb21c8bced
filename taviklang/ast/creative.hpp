#pragma once
// The vignette and creative-look sections of a colour grade. Every field is
// optional and defaults to absent, so a short array form reads too.

#include <optional>
#include <string>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/record_codec.hpp"

namespace taviklang::ast {

struct VignetteOps {
    std::optional<AnimatableValue<double>> amount;
    std::optional<AnimatableValue<double>> midpoint;
    std::optional<AnimatableValue<double>> roundness;
    std::optional<AnimatableValue<double>> feather;
    friend bool operator==(const VignetteOps&, const VignetteOps&) = default;
};

struct LumetriTintOps {
    std::optional<AnimatableValue<double>> hue;
    std::optional<AnimatableValue<double>> saturation;
    friend bool operator==(const LumetriTintOps&, const LumetriTintOps&) = default;
};

struct CreativeOps {
    std::optional<std::string> look;
    std::optional<AnimatableValue<double>> intensity;
    std::optional<AnimatableValue<double>> faded_film;
    std::optional<AnimatableValue<double>> sharpen;
    std::optional<AnimatableValue<double>> vibrance;
    std::optional<AnimatableValue<double>> saturation;
    std::optional<LumetriTintOps> shadow_tint;
    std::optional<LumetriTintOps> highlight_tint;
    friend bool operator==(const CreativeOps&, const CreativeOps&) = default;
};

}  // namespace taviklang::ast

TAVIKLANG_AST_RECORD(VignetteOps, field<"amount">(&T::amount).with_default(),
                     field<"midpoint">(&T::midpoint).with_default(),
                     field<"roundness">(&T::roundness).with_default(),
                     field<"feather">(&T::feather).with_default());
TAVIKLANG_AST_RECORD(LumetriTintOps, field<"hue">(&T::hue).with_default(),
                     field<"saturation">(&T::saturation).with_default());
TAVIKLANG_AST_RECORD(CreativeOps, field<"look">(&T::look).with_default(),
                     field<"intensity">(&T::intensity).with_default(),
                     field<"faded_film">(&T::faded_film).with_default(),
                     field<"sharpen">(&T::sharpen).with_default(),
                     field<"vibrance">(&T::vibrance).with_default(),
                     field<"saturation">(&T::saturation).with_default(),
                     field<"shadow_tint">(&T::shadow_tint).with_default(),
                     field<"highlight_tint">(&T::highlight_tint).with_default());
