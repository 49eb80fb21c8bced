#pragma once
// The video effect list of a clip, preset, sequence or multicam cut: a
// tagged union of 22 kinds, each holding its parameter record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/curves.hpp"
#include "taviklang/ast/keying.hpp"
#include "taviklang/ast/names.hpp"
#include "taviklang/ast/record_codec.hpp"

namespace taviklang::ast {

enum class BlurType { Gaussian, Box };
enum class DistortionType { Wave, Bulge, Ripple, Twirl };
enum class LensFlareType { Zoom50_300mm, Prime35mm, Prime105mm };
enum class LightType { Spot, Point, Directional };

template <>
struct EnumNames<BlurType> {
    static constexpr std::array<std::string_view, 2> json{"Gaussian", "Box"};
    static constexpr std::array<std::string_view, 2> text{"gaussian", "box"};
};
template <>
struct EnumNames<DistortionType> {
    static constexpr std::array<std::string_view, 4> json{"Wave", "Bulge", "Ripple", "Twirl"};
    static constexpr std::array<std::string_view, 4> text{"wave", "bulge", "ripple", "twirl"};
};
template <>
struct EnumNames<LensFlareType> {
    static constexpr std::array<std::string_view, 3> json{"Zoom50_300mm", "Prime35mm",
                                                          "Prime105mm"};
    static constexpr std::array<std::string_view, 3> text{"zoom_50_300mm", "prime_35mm",
                                                          "prime_105mm"};
};
template <>
struct EnumNames<LightType> {
    static constexpr std::array<std::string_view, 3> json{"Spot", "Point", "Directional"};
    static constexpr std::array<std::string_view, 3> text{"spot", "point", "directional"};
};

struct BlurOps {
    std::optional<BlurType> blur_type;
    std::optional<AnimatableValue<double>> radius;
    friend bool operator==(const BlurOps&, const BlurOps&) = default;
};

struct SharpenOps {
    std::optional<AnimatableValue<double>> amount;
    friend bool operator==(const SharpenOps&, const SharpenOps&) = default;
};

struct DenoiseOps {
    std::optional<double> strength;
    friend bool operator==(const DenoiseOps&, const DenoiseOps&) = default;
};

// One intensity; not the vignette section of a colour grade.
struct VignetteEffectOps {
    std::optional<double> intensity;
    friend bool operator==(const VignetteEffectOps&, const VignetteEffectOps&) = default;
};

struct GrainOps {
    std::optional<double> amount;
    std::optional<double> size;
    friend bool operator==(const GrainOps&, const GrainOps&) = default;
};

struct GlowOps {
    std::optional<double> radius;
    std::optional<double> intensity;
    std::optional<double> threshold;
    friend bool operator==(const GlowOps&, const GlowOps&) = default;
};

struct DistortionOps {
    DistortionType distortion_type = DistortionType::Wave;  // required
    std::optional<double> amount;
    std::optional<double> frequency;
    friend bool operator==(const DistortionOps&, const DistortionOps&) = default;
};

struct EchoOps {
    std::optional<double> delay;
    std::optional<double> decay;
    std::optional<std::uint32_t> count;
    friend bool operator==(const EchoOps&, const EchoOps&) = default;
};

struct ChromaticAberrationOps {
    std::optional<double> rh;
    std::optional<double> rv;
    std::optional<double> gh;
    std::optional<double> gv;
    std::optional<double> bh;
    std::optional<double> bv;
    friend bool operator==(const ChromaticAberrationOps&, const ChromaticAberrationOps&) = default;
};

struct SelectiveFocusOps {
    std::optional<double> y;
    std::optional<double> range;
    std::optional<double> blur;
    friend bool operator==(const SelectiveFocusOps&, const SelectiveFocusOps&) = default;
};

struct FilmLookOps {
    std::optional<double> grain;
    std::optional<double> saturation;
    std::optional<double> warmth;
    std::optional<double> vignette;
    friend bool operator==(const FilmLookOps&, const FilmLookOps&) = default;
};

struct TintOps {
    std::optional<std::string> map_black;
    std::optional<std::string> map_white;
    std::optional<double> amount;
    friend bool operator==(const TintOps&, const TintOps&) = default;
};

struct LensFlareOps {
    std::optional<double> center_x;
    std::optional<double> center_y;
    std::optional<double> brightness;
    std::optional<LensFlareType> lens_type;
    friend bool operator==(const LensFlareOps&, const LensFlareOps&) = default;
};

struct MosaicOps {
    std::optional<std::uint32_t> horizontal_blocks;
    std::optional<std::uint32_t> vertical_blocks;
    std::optional<bool> sharp_colors;
    friend bool operator==(const MosaicOps&, const MosaicOps&) = default;
};

struct LightingEffectsOps {
    std::optional<LightType> light_type;
    std::optional<double> light_x;
    std::optional<double> light_y;
    std::optional<std::string> light_color;
    std::optional<double> light_intensity;
    std::optional<double> light_angle;
    std::optional<double> light_distance;
    std::optional<std::string> ambient_color;
    std::optional<double> ambient_level;
    friend bool operator==(const LightingEffectsOps&, const LightingEffectsOps&) = default;
};

// Alternatives in the kinds' declaration order; `kind_name` gives the tag.
struct Effect {
    std::variant<BlurOps, SharpenOps, DenoiseOps, VignetteEffectOps, GrainOps, GlowOps, LumaKeyOps,
                 DistortionOps, EchoOps, ChromaticAberrationOps, SelectiveFocusOps, FilmLookOps,
                 DropShadowOps, TintOps, TrackMatteKeyOps, MagnifyOps, LevelsOps, CornerPinOps,
                 LensFlareOps, ColorKeyOps, MosaicOps, LightingEffectsOps>
        ops;
    friend bool operator==(const Effect&, const Effect&) = default;
};

inline constexpr std::array<std::string_view, 22> kEffectKinds{
    "Blur",          "Sharpen",    "Denoise",  "Vignette",  "Grain",
    "Glow",          "LumaKey",    "Distortion", "Echo",    "ChromaticAberration",
    "SelectiveFocus", "FilmLook",  "DropShadow", "Tint",    "TrackMatteKey",
    "Magnify",       "Levels",     "CornerPin", "LensFlare", "ColorKey",
    "Mosaic",        "LightingEffects"};

// "Blur", "LumaKey" …: the kind's tag.
inline std::string_view kind_name(const Effect& e) { return kEffectKinds[e.ops.index()]; }

}  // namespace taviklang::ast

TAVIKLANG_AST_RECORD(BlurOps, field<"blur_type">(&T::blur_type), field<"radius">(&T::radius));
TAVIKLANG_AST_RECORD(SharpenOps, field<"amount">(&T::amount));
TAVIKLANG_AST_RECORD(DenoiseOps, field<"strength">(&T::strength));
TAVIKLANG_AST_RECORD(VignetteEffectOps, field<"intensity">(&T::intensity));
TAVIKLANG_AST_RECORD(GrainOps, field<"amount">(&T::amount), field<"size">(&T::size));
TAVIKLANG_AST_RECORD(GlowOps, field<"radius">(&T::radius), field<"intensity">(&T::intensity),
                     field<"threshold">(&T::threshold));
TAVIKLANG_AST_RECORD(DistortionOps, field<"distortion_type">(&T::distortion_type),
                     field<"amount">(&T::amount), field<"frequency">(&T::frequency));
TAVIKLANG_AST_RECORD(EchoOps, field<"delay">(&T::delay), field<"decay">(&T::decay),
                     field<"count">(&T::count));
TAVIKLANG_AST_RECORD(ChromaticAberrationOps, field<"rh">(&T::rh), field<"rv">(&T::rv),
                     field<"gh">(&T::gh), field<"gv">(&T::gv), field<"bh">(&T::bh),
                     field<"bv">(&T::bv));
TAVIKLANG_AST_RECORD(SelectiveFocusOps, field<"y">(&T::y), field<"range">(&T::range),
                     field<"blur">(&T::blur));
TAVIKLANG_AST_RECORD(FilmLookOps, field<"grain">(&T::grain), field<"saturation">(&T::saturation),
                     field<"warmth">(&T::warmth), field<"vignette">(&T::vignette));
TAVIKLANG_AST_RECORD(TintOps, field<"map_black">(&T::map_black),
                     field<"map_white">(&T::map_white), field<"amount">(&T::amount));
TAVIKLANG_AST_RECORD(LensFlareOps, field<"center_x">(&T::center_x),
                     field<"center_y">(&T::center_y), field<"brightness">(&T::brightness),
                     field<"lens_type">(&T::lens_type));
TAVIKLANG_AST_RECORD(MosaicOps, field<"horizontal_blocks">(&T::horizontal_blocks),
                     field<"vertical_blocks">(&T::vertical_blocks),
                     field<"sharp_colors">(&T::sharp_colors));
TAVIKLANG_AST_RECORD(LightingEffectsOps, field<"light_type">(&T::light_type),
                     field<"light_x">(&T::light_x), field<"light_y">(&T::light_y),
                     field<"light_color">(&T::light_color),
                     field<"light_intensity">(&T::light_intensity),
                     field<"light_angle">(&T::light_angle),
                     field<"light_distance">(&T::light_distance),
                     field<"ambient_color">(&T::ambient_color),
                     field<"ambient_level">(&T::ambient_level));

template <>
struct tavik::json::Codec<taviklang::ast::Effect> {
    using T = taviklang::ast::Effect;
    static bool read(detail::ValueReader& r, T& out);
    template <class W>
    static bool write(W& w, const T& v) {
        return std::visit(
            [&](const auto& ops) {
                return taviklang::ast::tagged::write_newtype(w, taviklang::ast::kind_name(v), ops);
            },
            v.ops);
    }
};
