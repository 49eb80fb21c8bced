#pragma once
// The rules of the timeline-language grammar: one table gives each rule its
// number (its place in the declaration order, which orders the rule lists of
// a syntax error), its name (the word users see in "expected …") and its kind.
// The grammar definitions, the node tree and the error text all read this one
// table; adding a rule means adding a row here and its definition in
// grammar.cpp, whose compile-time checks refuse a rule left without one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace taviklang::parser {

// How a rule matches, and what it leaves behind:
// - normal: makes a node; blanks and comments are skipped between its
//   elements unless it runs inside an atomic rule;
// - silent: as normal, but makes no node of its own (its inner rules' nodes
//   go to the enclosing node) and never shows in an error;
// - atomic: makes a node; nothing is skipped inside it, and the rules it calls
//   make no nodes and are never named in an error;
// - compound_atomic: nothing skipped inside, inner rules keep their nodes;
// - non_atomic: skips between its elements even inside an atomic rule.
enum class RuleKind : std::uint8_t { normal, silent, atomic, compound_atomic, non_atomic };

// X(identifier, kind), in declaration order. The rule's name is the
// identifier without a trailing underscore (`float_` is the rule float).
#define TAVIKLANG_GRAMMAR_RULES(X)                          \
    X(EOI, normal) /* 0 */                                  \
    X(WHITESPACE, silent) /* 1 */                           \
    X(COMMENT, silent) /* 2 */                              \
    X(string, atomic) /* 3 */                               \
    X(integer, atomic) /* 4 */                              \
    X(float_, atomic) /* 5 */                               \
    X(number, atomic) /* 6 */                               \
    X(percentage, atomic) /* 7 */                           \
    X(timecode, atomic) /* 8 */                             \
    X(frame_duration, atomic) /* 9 */                       \
    X(duration, atomic) /* 10 */                            \
    X(boolean, normal) /* 11 */                             \
    X(ident, atomic) /* 12 */                               \
    X(asset_ref, normal) /* 13 */                           \
    X(legacy_header_name, atomic) /* 14 */                  \
    X(array, normal) /* 15 */                               \
    X(array_item, normal) /* 16 */                          \
    X(number_array, normal) /* 17 */                        \
    X(nested_array, normal) /* 18 */                        \
    X(prop_value, normal) /* 19 */                          \
    X(property, normal) /* 20 */                            \
    X(range_block, normal) /* 21 */                         \
    X(export_inner, normal) /* 22 */                        \
    X(export_block, normal) /* 23 */                        \
    X(project_inner, normal) /* 24 */                       \
    X(project_block, normal) /* 25 */                       \
    X(asset_block, normal) /* 26 */                         \
    X(transition_block, normal) /* 27 */                    \
    X(shadows_block, normal) /* 28 */                       \
    X(midtones_block, normal) /* 29 */                      \
    X(highlights_block, normal) /* 30 */                    \
    X(color_animated_property, normal) /* 31 */             \
    X(color_scalar, silent) /* 32 */                        \
    X(tone_block, normal) /* 33 */                          \
    X(color_vignette_block, normal) /* 34 */                \
    X(shadow_tint_block, normal) /* 35 */                   \
    X(highlight_tint_block, normal) /* 36 */                \
    X(creative_inner, normal) /* 37 */                      \
    X(creative_block, normal) /* 38 */                      \
    X(lift_block, normal) /* 39 */                          \
    X(gamma_block, normal) /* 40 */                         \
    X(gain_block, normal) /* 41 */                          \
    X(offset_block, normal) /* 42 */                        \
    X(curves_channel, normal) /* 43 */                      \
    X(curves_block, normal) /* 44 */                        \
    X(hsl_adjust_block, normal) /* 45 */                    \
    X(hsl_select_block, normal) /* 46 */                    \
    X(color_inner, normal) /* 47 */                         \
    X(color_block, normal) /* 48 */                         \
    X(rotation_inner, normal) /* 49 */                      \
    X(rotation_block, normal) /* 50 */                      \
    X(volume_inner, normal) /* 51 */                        \
    X(volume_block, normal) /* 52 */                        \
    X(eq_block, normal) /* 53 */                            \
    X(crossfade_block, normal) /* 54 */                     \
    X(compressor_block, normal) /* 55 */                    \
    X(audio_denoise_block, normal) /* 56 */                 \
    X(limiter_block, normal) /* 57 */                       \
    X(gate_block, normal) /* 58 */                          \
    X(reverb_block, normal) /* 59 */                        \
    X(parametric_eq_block, normal) /* 60 */                 \
    X(de_esser_block, normal) /* 61 */                      \
    X(loudness_block, normal) /* 62 */                      \
    X(audio_inner, normal) /* 63 */                         \
    X(audio_block, normal) /* 64 */                         \
    X(blur_block, normal) /* 65 */                          \
    X(sharpen_block, normal) /* 66 */                       \
    X(denoise_block, normal) /* 67 */                       \
    X(vignette_block, normal) /* 68 */                      \
    X(grain_block, normal) /* 69 */                         \
    X(glow_block, normal) /* 70 */                          \
    X(luma_key_block, normal) /* 71 */                      \
    X(distortion_block, normal) /* 72 */                    \
    X(echo_block, normal) /* 73 */                          \
    X(chromatic_aberration_block, normal) /* 74 */          \
    X(selective_focus_block, normal) /* 75 */               \
    X(film_look_block, normal) /* 76 */                     \
    X(drop_shadow_block, normal) /* 77 */                   \
    X(tint_block, normal) /* 78 */                          \
    X(track_matte_key_block, normal) /* 79 */               \
    X(magnify_block, normal) /* 80 */                       \
    X(levels_block, normal) /* 81 */                        \
    X(corner_pin_block, normal) /* 82 */                    \
    X(lens_flare_block, normal) /* 83 */                    \
    X(color_key_block, normal) /* 84 */                     \
    X(lighting_effects_block, normal) /* 85 */              \
    X(mosaic_block, normal) /* 86 */                        \
    X(bezier_easing, normal) /* 87 */                       \
    X(easing, normal) /* 88 */                              \
    X(keyframe_props, normal) /* 89 */                      \
    X(keyframe_value, normal) /* 90 */                      \
    X(keyframe_entry, normal) /* 91 */                      \
    X(keyframes_block, normal) /* 92 */                     \
    X(crop_inner, normal) /* 93 */                          \
    X(crop_block, normal) /* 94 */                          \
    X(scale_inner, normal) /* 95 */                         \
    X(scale_block, normal) /* 96 */                         \
    X(position_inner, normal) /* 97 */                      \
    X(position_block, normal) /* 98 */                      \
    X(opacity_inner, normal) /* 99 */                       \
    X(opacity_block, normal) /* 100 */                      \
    X(speed_inner, normal) /* 101 */                        \
    X(speed_block, normal) /* 102 */                        \
    X(freeze_block, normal) /* 103 */                       \
    X(anchor_inner, normal) /* 104 */                       \
    X(anchor_block, normal) /* 105 */                       \
    X(chroma_key_block, normal) /* 106 */                   \
    X(lens_correction_block, normal) /* 107 */              \
    X(stabilize_block, normal) /* 108 */                    \
    X(mask_point, normal) /* 109 */                         \
    X(mask_path_value, normal) /* 110 */                    \
    X(mask_path_prop, normal) /* 111 */                     \
    X(mask_path_kf_entry, normal) /* 112 */                 \
    X(mask_path_kf_block, normal) /* 113 */                 \
    X(mask_inner, normal) /* 114 */                         \
    X(mask_block, normal) /* 115 */                         \
    X(matte_block, normal) /* 116 */                        \
    X(preset_inner, normal) /* 117 */                       \
    X(preset_block, normal) /* 118 */                       \
    X(clip_inner, normal) /* 119 */                         \
    X(clip_block, normal) /* 120 */                         \
    X(pin_block, normal) /* 121 */                          \
    X(text_stroke_block, normal) /* 122 */                  \
    X(text_shadow_block, normal) /* 123 */                  \
    X(text_background_block, normal) /* 124 */              \
    X(text_inner, normal) /* 125 */                         \
    X(text_block, normal) /* 126 */                         \
    X(shape_fill_block, normal) /* 127 */                   \
    X(shape_stroke_block, normal) /* 128 */                 \
    X(shape_shadow_block, normal) /* 129 */                 \
    X(shape_inner, normal) /* 130 */                        \
    X(shape_block, normal) /* 131 */                        \
    X(marker_block, normal) /* 132 */                       \
    X(ducking_block, normal) /* 133 */                      \
    X(gap_block, normal) /* 134 */                          \
    X(graphics_group_inner, normal) /* 135 */               \
    X(graphics_group_block, normal) /* 136 */               \
    X(track_item, normal) /* 137 */                         \
    X(track_inner, normal) /* 138 */                        \
    X(track_block, normal) /* 139 */                        \
    X(caption_entry_style, normal) /* 140 */                \
    X(caption_entry, normal) /* 141 */                      \
    X(caption_inner, normal) /* 142 */                      \
    X(caption_block, normal) /* 143 */                      \
    X(sequence_inner, normal) /* 144 */                     \
    X(sequence_block, normal) /* 145 */                     \
    X(angle_inner, normal) /* 146 */                        \
    X(angle_block, normal) /* 147 */                        \
    X(cut_effect, normal) /* 148 */                         \
    X(cut_entry, normal) /* 149 */                          \
    X(cuts_block, normal) /* 150 */                         \
    X(multicam_inner, normal) /* 151 */                     \
    X(multicam_block, normal) /* 152 */                     \
    X(include_stmt, normal) /* 153 */                       \
    X(top_level, normal) /* 154 */                          \
    X(file, normal) /* 155 */                               \
    X(pan_inner, normal) /* 156 */                          \
    X(pan_block, normal) /* 157 */                          \
    X(pitch_inner, normal) /* 158 */                        \
    X(pitch_block, normal) /* 159 */                        \
    X(radius_keyframes, silent) /* 160 */                   \
    X(amount_keyframes, silent) /* 161 */                   \
    X(size_keyframes, normal) /* 162 */                     \
    X(mask_member_keyframes, normal) /* 163 */

enum class Rule : std::uint8_t {
#define TAVIKLANG_RULE_ENUM(name, kind) name,
    TAVIKLANG_GRAMMAR_RULES(TAVIKLANG_RULE_ENUM)
#undef TAVIKLANG_RULE_ENUM
};

struct RuleInfo {
    Rule rule;
    std::string_view name;
    RuleKind kind;
};

namespace detail {
consteval std::string_view name_of_identifier(std::string_view identifier) {
    return identifier.ends_with('_') ? identifier.substr(0, identifier.size() - 1) : identifier;
}
}  // namespace detail

inline constexpr std::array rule_table = {
#define TAVIKLANG_RULE_INFO(name, kind) \
    RuleInfo{Rule::name, detail::name_of_identifier(#name), RuleKind::kind},
    TAVIKLANG_GRAMMAR_RULES(TAVIKLANG_RULE_INFO)
#undef TAVIKLANG_RULE_INFO
};

inline constexpr std::size_t rule_count = rule_table.size();

constexpr std::size_t rule_number(Rule rule) { return static_cast<std::size_t>(rule); }
constexpr std::string_view rule_name(Rule rule) { return rule_table[rule_number(rule)].name; }
constexpr RuleKind rule_kind(Rule rule) { return rule_table[rule_number(rule)].kind; }

namespace detail {
consteval bool rule_table_is_consistent() {
    for (std::size_t i = 0; i < rule_table.size(); ++i) {
        if (rule_number(rule_table[i].rule) != i || rule_table[i].name.empty()) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (rule_table[j].name == rule_table[i].name) return false;
        }
    }
    return true;
}
}  // namespace detail

static_assert(detail::rule_table_is_consistent(), "rule numbers and names must be unique and in order");
static_assert(rule_count <= 256, "Rule is stored in one byte");

// The rule whose name is `name`, for callers that name a start rule in text.
constexpr const RuleInfo* find_rule(std::string_view name) {
    for (const RuleInfo& info : rule_table) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

}  // namespace taviklang::parser
