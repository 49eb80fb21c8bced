#pragma once
// The colour grade of a clip, preset, sequence or multicam block. The
// records carry the numbers as written; scales belong to the editor's grade.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/creative.hpp"
#include "taviklang/ast/curves.hpp"
#include "taviklang/ast/mask.hpp"
#include "taviklang/ast/names.hpp"
#include "taviklang/ast/record_codec.hpp"

namespace taviklang::ast {

enum class ColorSpace { Rec709, Rec2020, Srgb, Linear, LogToRec709, Rec709ToLog };

template <>
struct EnumNames<ColorSpace> {
    static constexpr std::array<std::string_view, 6> json{"Rec709", "Rec2020",     "Srgb",
                                                          "Linear", "LogToRec709", "Rec709ToLog"};
};

struct ToneOps {
    std::optional<AnimatableValue<double>> highlights;
    std::optional<AnimatableValue<double>> shadows;
    std::optional<AnimatableValue<double>> whites;
    std::optional<AnimatableValue<double>> blacks;
    friend bool operator==(const ToneOps&, const ToneOps&) = default;
};

struct ColorWheelOps {
    std::optional<double> hue;
    std::optional<double> saturation;
    std::optional<double> brightness;
    friend bool operator==(const ColorWheelOps&, const ColorWheelOps&) = default;
};

// Lift, gamma, gain or offset; an absent component is its wheel's neutral.
struct LGGWheel {
    std::optional<double> r;
    std::optional<double> g;
    std::optional<double> b;
    std::optional<double> master;
    friend bool operator==(const LGGWheel&, const LGGWheel&) = default;
};

// (low, high) as given: nothing orders or clamps the two ends.
struct ValueRange {
    double low = 0;
    double high = 0;
    friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

struct HslAdjust {
    std::optional<double> hue;
    std::optional<double> saturation;
    std::optional<double> lightness;
    friend bool operator==(const HslAdjust&, const HslAdjust&) = default;
};

struct HslSelectOps {
    std::optional<ValueRange> hue_range;
    std::optional<ValueRange> saturation_range;
    std::optional<ValueRange> lightness_range;
    std::optional<HslAdjust> adjust;
    friend bool operator==(const HslSelectOps&, const HslSelectOps&) = default;
};

struct ColorOps {
    std::optional<AnimatableValue<double>> brightness;
    std::optional<AnimatableValue<double>> contrast;
    std::optional<AnimatableValue<double>> saturation;
    std::optional<AnimatableValue<double>> temperature;
    std::optional<AnimatableValue<double>> tint;
    std::optional<AnimatableValue<double>> exposure;
    std::optional<std::string> lut;
    std::optional<ToneOps> tone;
    std::optional<VignetteOps> vignette;
    std::optional<CreativeOps> creative;
    std::optional<ColorWheelOps> shadows;
    std::optional<ColorWheelOps> midtones;
    std::optional<ColorWheelOps> highlights;
    std::optional<LGGWheel> lift;
    std::optional<LGGWheel> gamma;
    std::optional<LGGWheel> gain;
    std::optional<LGGWheel> offset;
    std::optional<ColorSpace> color_space;
    std::optional<CurvesOps> curves;
    std::optional<HslSelectOps> hsl_select;
    std::vector<MaskNode> masks;
    friend bool operator==(const ColorOps&, const ColorOps&) = default;
};

}  // namespace taviklang::ast

// A two-element array.
template <>
struct tavik::json::Codec<taviklang::ast::ValueRange> {
    using T = taviklang::ast::ValueRange;
    template <class R>
    static bool read(R& r, T& out) {
        return r.read_seq("a tuple of size 2", [&](auto& seq) {
            double* ends[2] = {&out.low, &out.high};
            for (std::size_t i = 0; i < 2; ++i) {
                const int k = seq.next();
                if (k < 0) return false;
                if (k == 0) return r.fail(Error::invalid_length(i, "a tuple of size 2"));
                if (!Codec<double>::read(r, *ends[i])) return false;
            }
            return true;
        });
    }
    template <class W>
    static bool write(W& w, const T& v) {
        w.begin_array();
        if (!w.f64(v.low) || !w.f64(v.high)) return false;
        w.end_array();
        return true;
    }
};

// Sections added later (tone, vignette, creative, masks) may be missing from
// a short array form.
TAVIKLANG_AST_RECORD(ToneOps, field<"highlights">(&T::highlights).with_default(),
                     field<"shadows">(&T::shadows).with_default(),
                     field<"whites">(&T::whites).with_default(),
                     field<"blacks">(&T::blacks).with_default());
TAVIKLANG_AST_RECORD(ColorWheelOps, field<"hue">(&T::hue), field<"saturation">(&T::saturation),
                     field<"brightness">(&T::brightness));
TAVIKLANG_AST_RECORD(LGGWheel, field<"r">(&T::r), field<"g">(&T::g), field<"b">(&T::b),
                     field<"master">(&T::master));
TAVIKLANG_AST_RECORD(HslAdjust, field<"hue">(&T::hue), field<"saturation">(&T::saturation),
                     field<"lightness">(&T::lightness));
TAVIKLANG_AST_RECORD(HslSelectOps, field<"hue_range">(&T::hue_range),
                     field<"saturation_range">(&T::saturation_range),
                     field<"lightness_range">(&T::lightness_range), field<"adjust">(&T::adjust));
TAVIKLANG_AST_RECORD(ColorOps, field<"brightness">(&T::brightness),
                     field<"contrast">(&T::contrast), field<"saturation">(&T::saturation),
                     field<"temperature">(&T::temperature), field<"tint">(&T::tint),
                     field<"exposure">(&T::exposure), field<"lut">(&T::lut),
                     field<"tone">(&T::tone).with_default(),
                     field<"vignette">(&T::vignette).with_default(),
                     field<"creative">(&T::creative).with_default(),
                     field<"shadows">(&T::shadows), field<"midtones">(&T::midtones),
                     field<"highlights">(&T::highlights), field<"lift">(&T::lift),
                     field<"gamma">(&T::gamma), field<"gain">(&T::gain),
                     field<"offset">(&T::offset), field<"color_space">(&T::color_space),
                     field<"curves">(&T::curves), field<"hsl_select">(&T::hsl_select),
                     field<"masks">(&T::masks).with_default());
