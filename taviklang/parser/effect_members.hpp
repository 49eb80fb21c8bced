#pragma once
// The video effect blocks and the clip-only keying blocks: each record's
// block word, its rule and its fields in the order the text writes them,
// with the value form of each. The reader and the printer walk the same
// table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "taviklang/ast/clip_ops.hpp"
#include "taviklang/ast/effects.hpp"
#include "taviklang/parser/rule.hpp"

namespace taviklang::parser::effect_fields {

// A number, written bare.
template <class T>
struct Number {
    std::string_view key;
    std::optional<double> T::*member;
};
// An unsigned 32-bit count.
template <class T>
struct Count {
    std::string_view key;
    std::optional<std::uint32_t> T::*member;
};
// A text, written quoted.
template <class T>
struct Text {
    std::string_view key;
    std::optional<std::string> T::*member;
};
// A text that is always there (empty when not given), always written.
template <class T>
struct RequiredText {
    std::string_view key;
    std::string T::*member;
};
// true exactly for the word true; written bare.
template <class T>
struct Flag {
    std::string_view key;
    std::optional<bool> T::*member;
};
// A number, or keyframes in the `key { keyframes { … } }` form.
template <class T>
struct Animated {
    std::string_view key;
    std::optional<ast::AnimatableValue<double>> T::*member;
};
// A word that chooses a value. `read` maps the word (ASCII-lowercased first
// when `fold_case`) to the value, or to nothing, which clears the field;
// `write` gives the word printed, in quotes when `quoted`.
template <class T, class V>
struct Word {
    std::string_view key;
    std::optional<V> T::*member;
    std::optional<V> (*read)(std::string_view);
    std::string_view (*write)(V);
    bool fold_case = false;
    bool quoted = false;
};
// A word whose field is never absent: every word chooses a value, and the
// line is always written.
template <class T, class V>
struct RequiredWord {
    std::string_view key;
    V T::*member;
    V (*read)(std::string_view);
    std::string_view (*write)(V);
};

// ---- the words ----

inline std::optional<ast::BlurType> blur_type(std::string_view w) {
    return w == "box" ? ast::BlurType::Box : ast::BlurType::Gaussian;
}
inline ast::DistortionType distortion_type(std::string_view w) {
    if (w == "bulge") return ast::DistortionType::Bulge;
    if (w == "ripple") return ast::DistortionType::Ripple;
    if (w == "twirl") return ast::DistortionType::Twirl;
    return ast::DistortionType::Wave;
}
inline std::optional<ast::LensFlareType> lens_type(std::string_view w) {
    if (w == "zoom") return ast::LensFlareType::Zoom50_300mm;
    if (w == "35mm") return ast::LensFlareType::Prime35mm;
    if (w == "105mm") return ast::LensFlareType::Prime105mm;
    return ast::from_word<ast::LensFlareType>(w);
}
inline std::optional<ast::LightType> light_type(std::string_view w) {
    if (w == "omni") return ast::LightType::Point;
    return ast::from_word<ast::LightType>(w);
}
inline std::optional<bool> true_or_false(std::string_view w) {
    if (w == "true") return true;
    if (w == "false") return false;
    return std::nullopt;
}
inline std::string_view true_or_false_word(bool v) { return v ? "true" : "false"; }
inline std::optional<bool> no_motion(std::string_view w) { return w == "no_motion"; }
inline std::string_view motion_word(bool no_motion) { return no_motion ? "no_motion" : "smooth_motion"; }
inline std::optional<ast::StabilizeFraming> framing(std::string_view w) {
    if (w == "stabilize_only") return ast::StabilizeFraming::StabilizeOnly;
    if (w == "stabilize_crop_auto_scale") return ast::StabilizeFraming::StabilizeCropAutoScale;
    return ast::StabilizeFraming::StabilizeCrop;
}

template <class E>
std::optional<E> exact(std::string_view w) {
    return ast::from_word<E>(w);
}
template <class E>
std::string_view word_of(E value) {
    return ast::word(value);
}

}  // namespace taviklang::parser::effect_fields

namespace taviklang::parser {

template <class T>
struct EffectInfo;

#define TAVIKLANG_EFFECT(Type, block_word, rule_id, ...)                  \
    template <>                                                           \
    struct EffectInfo<ast::Type> {                                        \
        using T = ast::Type;                                              \
        static constexpr std::string_view word = block_word;              \
        static constexpr Rule rule = Rule::rule_id;                       \
        static constexpr auto fields = std::tuple{__VA_ARGS__};           \
    };

namespace ef = effect_fields;

#define TAVIKLANG_NUMBERS_1(a) ef::Number<T>{#a, &T::a}
#define TAVIKLANG_NUMBERS_2(a, b) TAVIKLANG_NUMBERS_1(a), TAVIKLANG_NUMBERS_1(b)
#define TAVIKLANG_NUMBERS_3(a, b, c) TAVIKLANG_NUMBERS_2(a, b), TAVIKLANG_NUMBERS_1(c)
#define TAVIKLANG_NUMBERS_4(a, b, c, d) TAVIKLANG_NUMBERS_2(a, b), TAVIKLANG_NUMBERS_2(c, d)
#define TAVIKLANG_LEVELS(p) TAVIKLANG_NUMBERS_4(p##input_black, p##input_white, p##output_black, p##output_white), \
                            TAVIKLANG_NUMBERS_1(p##gamma)

TAVIKLANG_EFFECT(BlurOps, "blur", blur_block,
                 (ef::Word<T, ast::BlurType>{"type", &T::blur_type, ef::blur_type, ef::word_of<ast::BlurType>}),
                 ef::Animated<T>{"radius", &T::radius})
TAVIKLANG_EFFECT(SharpenOps, "sharpen", sharpen_block, ef::Animated<T>{"amount", &T::amount})
TAVIKLANG_EFFECT(DenoiseOps, "denoise", denoise_block, TAVIKLANG_NUMBERS_1(strength))
TAVIKLANG_EFFECT(VignetteEffectOps, "vignette", vignette_block, TAVIKLANG_NUMBERS_1(intensity))
TAVIKLANG_EFFECT(GrainOps, "grain", grain_block, TAVIKLANG_NUMBERS_2(amount, size))
TAVIKLANG_EFFECT(GlowOps, "glow", glow_block, TAVIKLANG_NUMBERS_3(radius, intensity, threshold))
TAVIKLANG_EFFECT(LumaKeyOps, "luma_key", luma_key_block, TAVIKLANG_NUMBERS_3(threshold, tolerance, softness))
TAVIKLANG_EFFECT(DistortionOps, "distortion", distortion_block,
                 (ef::RequiredWord<T, ast::DistortionType>{"type", &T::distortion_type, ef::distortion_type,
                                                           ef::word_of<ast::DistortionType>}),
                 TAVIKLANG_NUMBERS_2(amount, frequency))
TAVIKLANG_EFFECT(EchoOps, "echo", echo_block, TAVIKLANG_NUMBERS_2(delay, decay), ef::Count<T>{"count", &T::count})
TAVIKLANG_EFFECT(ChromaticAberrationOps, "chromatic_aberration", chromatic_aberration_block,
                 TAVIKLANG_NUMBERS_3(rh, rv, gh), TAVIKLANG_NUMBERS_3(gv, bh, bv))
TAVIKLANG_EFFECT(SelectiveFocusOps, "selective_focus", selective_focus_block, TAVIKLANG_NUMBERS_3(y, range, blur))
TAVIKLANG_EFFECT(FilmLookOps, "film_look", film_look_block, TAVIKLANG_NUMBERS_4(grain, saturation, warmth, vignette))
TAVIKLANG_EFFECT(DropShadowOps, "drop_shadow", drop_shadow_block,
                 TAVIKLANG_NUMBERS_4(direction, distance, softness, opacity), ef::Text<T>{"color", &T::color},
                 ef::Flag<T>{"shadow_only", &T::shadow_only})
TAVIKLANG_EFFECT(TintOps, "tint", tint_block, ef::Text<T>{"map_black", &T::map_black},
                 ef::Text<T>{"map_white", &T::map_white}, TAVIKLANG_NUMBERS_1(amount))
TAVIKLANG_EFFECT(TrackMatteKeyOps, "track_matte_key", track_matte_key_block,
                 ef::Count<T>{"matte_track", &T::matte_track},
                 (ef::Word<T, ast::MatteType>{"composite_mode", &T::composite_mode, ef::exact<ast::MatteType>,
                                              ef::word_of<ast::MatteType>, true, true}),
                 ef::Flag<T>{"reverse", &T::reverse})
TAVIKLANG_EFFECT(MagnifyOps, "magnify", magnify_block,
                 (ef::Word<T, ast::MagnifyShape>{"shape", &T::shape, ef::exact<ast::MagnifyShape>,
                                                 ef::word_of<ast::MagnifyShape>, true, true}),
                 TAVIKLANG_NUMBERS_3(center_x, center_y, magnification), TAVIKLANG_NUMBERS_2(size, feather))
TAVIKLANG_EFFECT(LevelsOps, "levels", levels_block, TAVIKLANG_LEVELS(), TAVIKLANG_LEVELS(red_),
                 TAVIKLANG_LEVELS(green_), TAVIKLANG_LEVELS(blue_))
TAVIKLANG_EFFECT(CornerPinOps, "corner_pin", corner_pin_block,
                 TAVIKLANG_NUMBERS_4(upper_left_x, upper_left_y, upper_right_x, upper_right_y),
                 TAVIKLANG_NUMBERS_4(lower_left_x, lower_left_y, lower_right_x, lower_right_y))
TAVIKLANG_EFFECT(LensFlareOps, "lens_flare", lens_flare_block, TAVIKLANG_NUMBERS_3(center_x, center_y, brightness),
                 (ef::Word<T, ast::LensFlareType>{"lens_type", &T::lens_type, ef::lens_type,
                                                  ef::word_of<ast::LensFlareType>, true, true}))
TAVIKLANG_EFFECT(ColorKeyOps, "color_key", color_key_block, ef::Text<T>{"key_color", &T::key_color},
                 TAVIKLANG_NUMBERS_3(tolerance, edge_thin, edge_feather))
TAVIKLANG_EFFECT(MosaicOps, "mosaic", mosaic_block, ef::Count<T>{"horizontal_blocks", &T::horizontal_blocks},
                 ef::Count<T>{"vertical_blocks", &T::vertical_blocks},
                 (ef::Word<T, bool>{"sharp_colors", &T::sharp_colors, ef::true_or_false, ef::true_or_false_word,
                                    true, true}))
TAVIKLANG_EFFECT(LightingEffectsOps, "lighting_effects", lighting_effects_block,
                 (ef::Word<T, ast::LightType>{"light_type", &T::light_type, ef::light_type,
                                              ef::word_of<ast::LightType>, true, true}),
                 TAVIKLANG_NUMBERS_2(light_x, light_y), ef::Text<T>{"light_color", &T::light_color},
                 TAVIKLANG_NUMBERS_3(light_intensity, light_angle, light_distance),
                 ef::Text<T>{"ambient_color", &T::ambient_color}, TAVIKLANG_NUMBERS_1(ambient_level))
TAVIKLANG_EFFECT(ChromaKeyOps, "chroma_key", chroma_key_block, ef::RequiredText<T>{"color", &T::color},
                 TAVIKLANG_NUMBERS_3(similarity, blend, spill))
TAVIKLANG_EFFECT(LensCorrectionOps, "lens_correction", lens_correction_block, TAVIKLANG_NUMBERS_2(k1, k2))
TAVIKLANG_EFFECT(StabilizeOps, "stabilize", stabilize_block, ef::Count<T>{"smoothing", &T::smoothing},
                 ef::Flag<T>{"crop", &T::crop},
                 (ef::Word<T, bool>{"mode", &T::no_motion, ef::no_motion, ef::motion_word}),
                 (ef::Word<T, ast::StabilizeFraming>{"framing", &T::framing, ef::framing,
                                                     ef::word_of<ast::StabilizeFraming>}))

#undef TAVIKLANG_LEVELS
#undef TAVIKLANG_NUMBERS_4
#undef TAVIKLANG_NUMBERS_3
#undef TAVIKLANG_NUMBERS_2
#undef TAVIKLANG_NUMBERS_1
#undef TAVIKLANG_EFFECT

}  // namespace taviklang::parser
