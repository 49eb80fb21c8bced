#include "taviklang/parser/grammar.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include <tao/pegtl.hpp>

#include "taviklang/parser/letter.hpp"

// PEGTL gives ordered choice, greedy repetition and look-ahead; its own error
// reporting (positions where a must<> raises, byte columns, no rule lists)
// cannot say what users are told. So no rule here raises: the control class
// below wraps every rule that has a number, keeps the furthest failure and the
// rules that failed there, and records the nodes. The combinators of normal
// rules put the implicit skip of blanks and comments between elements and
// between repetitions, never before the first or after the last, so a node's
// byte range is exactly its text.

namespace taviklang::parser {
namespace {

namespace pegtl = tao::pegtl;

enum class Atomicity : std::uint8_t { atomic, compound_atomic, non_atomic };
enum class Lookahead : std::uint8_t { none, positive, negative };

struct RunState {
    const char* begin = nullptr;
    std::vector<NodeRecord> nodes;

    // Failure bookkeeping: the furthest offset at which a recorded rule
    // started and failed, and the rules that failed (or, inside a negative
    // look-ahead, matched) there.
    std::size_t attempt_pos = 0;
    std::vector<Rule> pos_attempts;
    std::vector<Rule> neg_attempts;

    Atomicity atomicity = Atomicity::non_atomic;
    Lookahead lookahead = Lookahead::none;

    std::size_t offset(const char* at) const { return static_cast<std::size_t>(at - begin); }

    std::size_t attempts_at(std::size_t pos) const {
        return attempt_pos == pos ? pos_attempts.size() + neg_attempts.size() : 0;
    }

    // A rule that started at `pos` has finished with an outcome worth
    // recording. The lengths and count are those seen when it started.
    void track(Rule rule, std::size_t pos, std::size_t pos_index, std::size_t neg_index,
               std::size_t attempts_before) {
        if (atomicity == Atomicity::atomic) return;
        // One entry added by the rules inside it says more than the rule itself.
        const std::size_t attempts_now = attempts_at(pos);
        if (attempts_now > attempts_before && attempts_now - attempts_before == 1) return;
        if (pos == attempt_pos) {
            pos_attempts.resize(pos_index);
            neg_attempts.resize(neg_index);
        }
        if (pos > attempt_pos) {
            pos_attempts.clear();
            neg_attempts.clear();
            attempt_pos = pos;
        }
        if (pos == attempt_pos) {
            (lookahead == Lookahead::negative ? neg_attempts : pos_attempts).push_back(rule);
        }
    }
};

// Every rule below matches through this signature and leaves the input where
// it found it when it fails, whatever rewind mode it was asked for.
#define TAVIK_GRAMMAR_MATCH                                                                      \
    template <pegtl::apply_mode A, pegtl::rewind_mode M, template <typename...> class Action,   \
              template <typename...> class Control, typename ParseInput>                        \
    static bool match(ParseInput& in, [[maybe_unused]] RunState& st)

template <typename R, pegtl::apply_mode A, pegtl::rewind_mode M, template <typename...> class Action,
          template <typename...> class Control, typename ParseInput>
bool call(ParseInput& in, RunState& st) {
    return Control<R>::template match<A, M, Action, Control>(in, st);
}

// ---- characters -------------------------------------------------------------

// ANY: one whole character.
struct any_char {
    TAVIK_GRAMMAR_MATCH {
        const auto [code_point, length] = decode_utf8(in.current(), in.end());
        if (length == 0) return false;
        in.bump_in_this_line(length);
        return true;
    }
};

// LETTER: one character of general category L.
struct letter {
    TAVIK_GRAMMAR_MATCH {
        const auto [code_point, length] = decode_utf8(in.current(), in.end());
        if (length == 0 || !is_letter(code_point)) return false;
        in.bump_in_this_line(length);
        return true;
    }
};

template <std::size_t N>
struct fixed_text {
    char bytes[N - 1]{};
    consteval fixed_text(const char (&text)[N]) { std::copy_n(text, N - 1, bytes); }
    constexpr std::string_view view() const { return {bytes, N - 1}; }
};

// A literal, matched byte for byte and case-sensitively.
template <fixed_text Text>
struct lit {
    TAVIK_GRAMMAR_MATCH {
        constexpr std::string_view text = Text.view();
        if (static_cast<std::size_t>(in.end() - in.current()) < text.size()) return false;
        if (std::string_view(in.current(), text.size()) != text) return false;
        in.bump_in_this_line(text.size());
        return true;
    }
};

using digit = pegtl::range<'0', '9'>;

struct start_of_input {
    TAVIK_GRAMMAR_MATCH { return in.current() == st.begin; }
};

// ---- combinators ------------------------------------------------------------

struct implicit_skip;

template <typename ParseInput>
struct restore_point {
    ParseInput& in;
    RunState& st;
    const char* at = in.current();
    std::size_t node_count = st.nodes.size();
    bool fail() {
        in.iterator() = at;
        st.nodes.resize(node_count);
        return false;
    }
};

// e1 e2 …: in a normal rule, blanks and comments may stand between elements.
template <typename... R>
struct seq_s {
    TAVIK_GRAMMAR_MATCH {
        restore_point<ParseInput> point{in, st};
        bool first = true;
        const auto element = [&]<typename E>() {
            if (!first) (void)call<implicit_skip, A, M, Action, Control>(in, st);
            first = false;
            return call<E, A, M, Action, Control>(in, st);
        };
        return (element.template operator()<R>() && ...) || point.fail();
    }
};

// (skip e)*: the skip stands between repetitions; a failed attempt gives
// back the blanks skipped before it.
template <typename R>
struct repeat_tail {
    TAVIK_GRAMMAR_MATCH {
        for (;;) {
            restore_point<ParseInput> point{in, st};
            (void)call<implicit_skip, A, M, Action, Control>(in, st);
            if (!call<R, A, M, Action, Control>(in, st) || in.current() == point.at) {
                point.fail();
                return true;
            }
        }
    }
};

// e*
template <typename R>
struct star_s {
    TAVIK_GRAMMAR_MATCH {
        return !call<R, A, M, Action, Control>(in, st) || call<repeat_tail<R>, A, M, Action, Control>(in, st);
    }
};

// e+
template <typename R>
struct plus_s {
    TAVIK_GRAMMAR_MATCH {
        return call<R, A, M, Action, Control>(in, st) && call<repeat_tail<R>, A, M, Action, Control>(in, st);
    }
};

// e?
template <typename R>
struct opt_s {
    TAVIK_GRAMMAR_MATCH {
        (void)call<R, A, M, Action, Control>(in, st);
        return true;
    }
};

// e1 | e2 | …: the first alternative that matches wins.
template <typename... R>
struct sor_s {
    TAVIK_GRAMMAR_MATCH { return (call<R, A, M, Action, Control>(in, st) || ...); }
};

// &e and !e: consume nothing and make no nodes; inside a negative look-ahead
// a failure is no failure and a match is the thing not to have found.
template <bool Positive, typename R>
struct look {
    TAVIK_GRAMMAR_MATCH {
        const Lookahead outer = st.lookahead;
        const bool invert = outer == Lookahead::negative;
        st.lookahead = (Positive != invert) ? Lookahead::positive : Lookahead::negative;
        restore_point<ParseInput> point{in, st};
        const bool matched = call<R, A, M, Action, Control>(in, st);
        point.fail();
        st.lookahead = outer;
        return matched == Positive;
    }
};
template <typename R>
using not_at_s = look<false, R>;

// Inside atomic rules nothing is skipped, so their sequences and repetitions
// are the plain ones.
template <typename... R>
using seq_a = pegtl::seq<R...>;
template <typename R>
using star_a = pegtl::star<R>;
template <typename R>
using plus_a = pegtl::plus<R>;
template <typename R>
using opt_a = pegtl::opt<R>;
template <typename... R>
using sor_a = pegtl::sor<R...>;

// A numbered rule: its number decides (through the rule table) whether it
// makes a node, how it treats blanks and whether it takes part in errors.
template <Rule Id, typename Body>
struct def {
    static constexpr Rule id = Id;
    TAVIK_GRAMMAR_MATCH { return call<Body, A, M, Action, Control>(in, st); }
};

template <typename R>
concept numbered_rule = requires { R::id; };

// ---- the rules --------------------------------------------------------------

namespace rules {
#define TAVIKLANG_DECLARE_RULE(name, kind) struct name;
TAVIKLANG_GRAMMAR_RULES(TAVIKLANG_DECLARE_RULE)
#undef TAVIKLANG_DECLARE_RULE
}  // namespace rules

// The skip between elements: WHITESPACE* (COMMENT WHITESPACE*)*, silent and
// never failing; nothing at all inside an atomic rule.
struct implicit_skip {
    TAVIK_GRAMMAR_MATCH {
        if (st.atomicity != Atomicity::non_atomic) return true;
        const Atomicity outer = st.atomicity;
        st.atomicity = Atomicity::atomic;
        while (call<rules::WHITESPACE, A, M, Action, Control>(in, st)) {
        }
        while (call<rules::COMMENT, A, M, Action, Control>(in, st)) {
            while (call<rules::WHITESPACE, A, M, Action, Control>(in, st)) {
            }
        }
        st.atomicity = outer;
        return true;
    }
};

template <fixed_text Keyword, typename Entry>
using block = seq_s<lit<Keyword>, lit<"{">, star_s<Entry>, lit<"}">>;

// A keyword block with a header between keyword and braces.
template <fixed_text Keyword, typename Header, typename Entry>
using headed_block = seq_s<lit<Keyword>, Header, lit<"{">, star_s<Entry>, lit<"}">>;

template <typename Item>
using bracketed_list = seq_s<lit<"[">, Item, star_s<seq_s<lit<",">, Item>>, lit<"]">>;

// A word that no identifier character follows.
template <fixed_text Word>
using keyword = seq_a<lit<Word>, not_at_s<sor_a<letter, digit, pegtl::one<'_'>>>>;

namespace rules {

// Lexical rules and property values.
struct EOI : def<Rule::EOI, pegtl::eof> {};
struct WHITESPACE : def<Rule::WHITESPACE, pegtl::one<' ', '\t', '\r', '\n'>> {};
struct COMMENT : def<Rule::COMMENT, seq_a<lit<"//">, star_a<seq_a<not_at_s<pegtl::one<'\n'>>, any_char>>>> {};
struct string : def<Rule::string, seq_a<pegtl::one<'"'>,
                                        star_a<sor_a<seq_a<pegtl::one<'\\'>, any_char>,
                                                     seq_a<not_at_s<pegtl::one<'"'>>, any_char>>>,
                                        pegtl::one<'"'>>> {};
struct integer : def<Rule::integer, plus_a<digit>> {};
struct float_ : def<Rule::float_, seq_a<plus_a<digit>, pegtl::one<'.'>, plus_a<digit>>> {};
struct number : def<Rule::number, seq_a<opt_a<pegtl::one<'-'>>, sor_a<float_, integer>>> {};
struct percentage : def<Rule::percentage, seq_a<number, pegtl::one<'%'>>> {};
struct timecode : def<Rule::timecode, seq_a<digit, digit, pegtl::one<':'>, digit, digit, pegtl::one<':'>, digit,
                                            digit, pegtl::one<':'>, plus_a<digit>, pegtl::one<'@'>,
                                            sor_a<float_, integer>>> {};
struct frame_duration : def<Rule::frame_duration, seq_a<plus_a<digit>, lit<"f@">, sor_a<float_, integer>>> {};
struct duration : def<Rule::duration, sor_a<frame_duration, timecode, seq_a<number, pegtl::one<'s'>>>> {};
struct boolean : def<Rule::boolean, sor_s<lit<"true">, lit<"false">>> {};
struct ident : def<Rule::ident, seq_a<sor_a<letter, pegtl::one<'_'>>, star_a<sor_a<letter, digit, pegtl::one<'_'>>>>> {};
struct asset_ref : def<Rule::asset_ref, seq_s<lit<"@">, sor_s<ident, string>>> {};
struct legacy_header_name
    : def<Rule::legacy_header_name, plus_a<seq_a<not_at_s<pegtl::one<'{', '\n', '\r'>>, any_char>>> {};
struct array : def<Rule::array, bracketed_list<array_item>> {};
struct array_item : def<Rule::array_item, sor_s<string, number, ident>> {};
struct number_array : def<Rule::number_array, bracketed_list<number>> {};
struct nested_array : def<Rule::nested_array, bracketed_list<number_array>> {};
struct prop_value : def<Rule::prop_value, sor_s<duration, percentage, number, string, boolean, asset_ref,
                                                number_array, array, ident>> {};
struct property : def<Rule::property, seq_s<ident, lit<":">, prop_value>> {};
struct bezier_easing : def<Rule::bezier_easing, seq_s<lit<"bezier(">, number, lit<",">, number, lit<",">, number,
                                                      lit<",">, number, lit<")">>> {};
struct easing : def<Rule::easing, sor_s<lit<"ease-in-out">, lit<"ease-in">, lit<"ease-out">, lit<"linear">,
                                        lit<"hold">, bezier_easing>> {};

// Project, export and assets.
struct range_block : def<Rule::range_block, block<"range", property>> {};
struct export_inner : def<Rule::export_inner, sor_s<range_block, property>> {};
struct export_block : def<Rule::export_block, block<"export", export_inner>> {};
struct project_inner : def<Rule::project_inner, sor_s<export_block, loudness_block, property>> {};
struct project_block : def<Rule::project_block, block<"project", project_inner>> {};
struct asset_block : def<Rule::asset_block, headed_block<"asset", sor_s<ident, string>, property>> {};
struct transition_block : def<Rule::transition_block, block<"transition", property>> {};

// Colour grades.
struct shadows_block : def<Rule::shadows_block, block<"shadows", property>> {};
struct midtones_block : def<Rule::midtones_block, block<"midtones", property>> {};
struct highlights_block : def<Rule::highlights_block, block<"highlights", property>> {};
struct color_animated_property
    : def<Rule::color_animated_property, seq_s<ident, lit<"{">, keyframes_block, lit<"}">>> {};
struct color_scalar : def<Rule::color_scalar, sor_s<color_animated_property, property>> {};
struct tone_block : def<Rule::tone_block, block<"tone", color_scalar>> {};
struct color_vignette_block : def<Rule::color_vignette_block, block<"vignette", color_scalar>> {};
struct shadow_tint_block : def<Rule::shadow_tint_block, block<"shadow_tint", color_scalar>> {};
struct highlight_tint_block : def<Rule::highlight_tint_block, block<"highlight_tint", color_scalar>> {};
struct creative_inner : def<Rule::creative_inner, sor_s<shadow_tint_block, highlight_tint_block, color_scalar>> {};
struct creative_block : def<Rule::creative_block, block<"creative", creative_inner>> {};
struct lift_block : def<Rule::lift_block, block<"lift", property>> {};
struct gamma_block : def<Rule::gamma_block, block<"gamma", property>> {};
struct gain_block : def<Rule::gain_block, block<"gain", property>> {};
struct offset_block : def<Rule::offset_block, block<"offset", property>> {};
struct curves_channel : def<Rule::curves_channel, seq_s<ident, lit<":">, nested_array>> {};
struct curves_block : def<Rule::curves_block, block<"curves", curves_channel>> {};
struct hsl_adjust_block : def<Rule::hsl_adjust_block, block<"adjust", property>> {};
struct hsl_select_block : def<Rule::hsl_select_block, block<"hsl_select", sor_s<hsl_adjust_block, property>>> {};
struct color_inner
    : def<Rule::color_inner,
          sor_s<shadows_block, midtones_block, highlights_block, tone_block, color_vignette_block, creative_block,
                lift_block, gamma_block, gain_block, offset_block, curves_block, hsl_select_block, mask_block,
                color_scalar>> {};
struct color_block : def<Rule::color_block, block<"color", color_inner>> {};

// Audio.
struct rotation_inner : def<Rule::rotation_inner, sor_s<keyframes_block, property>> {};
struct rotation_block : def<Rule::rotation_block, block<"rotation", rotation_inner>> {};
struct volume_inner : def<Rule::volume_inner, sor_s<keyframes_block, property>> {};
struct volume_block : def<Rule::volume_block, block<"volume", volume_inner>> {};
// Keyframed pan and pitch; a plain `pan: n` line stays a property.
struct pan_inner : def<Rule::pan_inner, sor_s<keyframes_block, property>> {};
struct pan_block : def<Rule::pan_block, block<"pan", pan_inner>> {};
struct pitch_inner : def<Rule::pitch_inner, sor_s<keyframes_block, property>> {};
struct pitch_block : def<Rule::pitch_block, block<"pitch", pitch_inner>> {};
struct eq_block : def<Rule::eq_block, block<"eq", property>> {};
struct crossfade_block : def<Rule::crossfade_block, block<"crossfade", property>> {};
struct compressor_block : def<Rule::compressor_block, block<"compressor", property>> {};
struct audio_denoise_block : def<Rule::audio_denoise_block, block<"audio_denoise", property>> {};
struct limiter_block : def<Rule::limiter_block, block<"limiter", property>> {};
struct gate_block : def<Rule::gate_block, block<"gate", property>> {};
struct reverb_block : def<Rule::reverb_block, block<"reverb", property>> {};
struct parametric_eq_block : def<Rule::parametric_eq_block, block<"parametric_eq", property>> {};
struct de_esser_block : def<Rule::de_esser_block, block<"de_esser", property>> {};
struct loudness_block : def<Rule::loudness_block, block<"loudness", property>> {};
struct audio_inner
    : def<Rule::audio_inner, sor_s<eq_block, crossfade_block, compressor_block, audio_denoise_block, limiter_block,
                                   gate_block, reverb_block, parametric_eq_block, de_esser_block, loudness_block,
                                   volume_block, pan_block, pitch_block, property>> {};
struct audio_block : def<Rule::audio_block, block<"audio", audio_inner>> {};

// Video effects.
// `key { keyframes { … } }`: the keyframed form of a value its holder
// otherwise writes as a `key: value` line. Each holder names its own keys,
// so any other `word {` fails where it starts, as it did before the form.
// The blur radius and the sharpen amount are the only keyframed values of
// their blocks: the `keyframes` node alone says which.
struct radius_keyframes : def<Rule::radius_keyframes, seq_s<keyword<"radius">, lit<"{">, keyframes_block, lit<"}">>> {};
struct amount_keyframes : def<Rule::amount_keyframes, seq_s<keyword<"amount">, lit<"{">, keyframes_block, lit<"}">>> {};
struct blur_block : def<Rule::blur_block, block<"blur", sor_s<radius_keyframes, property>>> {};
struct sharpen_block : def<Rule::sharpen_block, block<"sharpen", sor_s<amount_keyframes, property>>> {};
struct denoise_block : def<Rule::denoise_block, block<"denoise", property>> {};
struct vignette_block : def<Rule::vignette_block, block<"vignette", property>> {};
struct grain_block : def<Rule::grain_block, block<"grain", property>> {};
struct glow_block : def<Rule::glow_block, block<"glow", property>> {};
struct luma_key_block : def<Rule::luma_key_block, block<"luma_key", property>> {};
struct distortion_block : def<Rule::distortion_block, block<"distortion", property>> {};
struct echo_block : def<Rule::echo_block, block<"echo", property>> {};
struct chromatic_aberration_block : def<Rule::chromatic_aberration_block, block<"chromatic_aberration", property>> {};
struct selective_focus_block : def<Rule::selective_focus_block, block<"selective_focus", property>> {};
struct film_look_block : def<Rule::film_look_block, block<"film_look", property>> {};
struct drop_shadow_block : def<Rule::drop_shadow_block, block<"drop_shadow", property>> {};
struct tint_block : def<Rule::tint_block, block<"tint", property>> {};
struct track_matte_key_block : def<Rule::track_matte_key_block, block<"track_matte_key", property>> {};
struct magnify_block : def<Rule::magnify_block, block<"magnify", property>> {};
struct levels_block : def<Rule::levels_block, block<"levels", property>> {};
struct corner_pin_block : def<Rule::corner_pin_block, block<"corner_pin", property>> {};
struct lens_flare_block : def<Rule::lens_flare_block, block<"lens_flare", property>> {};
struct color_key_block : def<Rule::color_key_block, block<"color_key", property>> {};
struct lighting_effects_block : def<Rule::lighting_effects_block, block<"lighting_effects", property>> {};
struct mosaic_block : def<Rule::mosaic_block, block<"mosaic", property>> {};
struct chroma_key_block : def<Rule::chroma_key_block, block<"chroma_key", property>> {};
struct lens_correction_block : def<Rule::lens_correction_block, block<"lens_correction", property>> {};
struct stabilize_block : def<Rule::stabilize_block, block<"stabilize", property>> {};

// The 22 effects in the order every holder tries them (mosaic before
// lighting_effects, the reverse of their numbers).
template <typename... Before>
using video_effects_then =
    sor_s<Before..., blur_block, sharpen_block, denoise_block, vignette_block, grain_block, glow_block,
          luma_key_block, distortion_block, echo_block, chromatic_aberration_block, selective_focus_block,
          film_look_block, drop_shadow_block, tint_block, track_matte_key_block, magnify_block, levels_block,
          corner_pin_block, lens_flare_block, color_key_block, mosaic_block, lighting_effects_block>;
using video_effect = video_effects_then<>;

// Transforms and keyframes.
struct keyframe_props
    : def<Rule::keyframe_props, seq_s<lit<"{">, property, star_s<seq_s<opt_s<lit<",">>, property>>, lit<"}">>> {};
struct keyframe_value : def<Rule::keyframe_value, sor_s<keyframe_props, prop_value>> {};
struct keyframe_entry
    : def<Rule::keyframe_entry, seq_s<lit<"[">, duration, opt_s<easing>, lit<"]">, keyframe_value>> {};
struct keyframes_block
    : def<Rule::keyframes_block, seq_s<lit<"keyframes">, lit<"{">, plus_s<keyframe_entry>, lit<"}">>> {};
struct crop_inner : def<Rule::crop_inner, sor_s<keyframes_block, property>> {};
struct crop_block : def<Rule::crop_block, block<"crop", crop_inner>> {};
struct scale_inner : def<Rule::scale_inner, sor_s<keyframes_block, property>> {};
struct scale_block : def<Rule::scale_block, block<"scale", scale_inner>> {};
struct position_inner : def<Rule::position_inner, sor_s<keyframes_block, property>> {};
struct position_block : def<Rule::position_block, block<"position", position_inner>> {};
struct opacity_inner : def<Rule::opacity_inner, sor_s<keyframes_block, property>> {};
struct opacity_block : def<Rule::opacity_block, block<"opacity", opacity_inner>> {};
struct speed_inner : def<Rule::speed_inner, sor_s<keyframes_block, property>> {};
struct speed_block : def<Rule::speed_block, block<"speed", speed_inner>> {};
struct freeze_block : def<Rule::freeze_block, block<"freeze", property>> {};
struct anchor_inner : def<Rule::anchor_inner, sor_s<keyframes_block, property>> {};
struct anchor_block : def<Rule::anchor_block, block<"anchor", anchor_inner>> {};

// Masks.
using point_value = sor_s<percentage, number>;
struct mask_point
    : def<Rule::mask_point,
          seq_s<lit<"[">, point_value, lit<",">, point_value,
                opt_s<seq_s<lit<",">, point_value, lit<",">, point_value, lit<",">, point_value, lit<",">,
                            point_value>>,
                lit<"]">>> {};
struct mask_path_value : def<Rule::mask_path_value, bracketed_list<mask_point>> {};
struct mask_path_prop : def<Rule::mask_path_prop, seq_s<lit<"path">, lit<":">, mask_path_value>> {};
struct mask_path_kf_entry
    : def<Rule::mask_path_kf_entry, seq_s<lit<"[">, duration, opt_s<easing>, lit<"]">, mask_path_value>> {};
struct mask_path_kf_block
    : def<Rule::mask_path_kf_block, seq_s<lit<"path_keyframes">, lit<"{">, plus_s<mask_path_kf_entry>, lit<"}">>> {};
struct mask_member_keyframes
    : def<Rule::mask_member_keyframes,
          seq_s<sor_s<keyword<"x">, keyword<"y">, keyword<"width">, keyword<"height">, keyword<"feather">,
                      keyword<"opacity">, keyword<"expansion">, keyword<"rotation">>,
                lit<"{">, keyframes_block, lit<"}">>> {};
struct mask_inner
    : def<Rule::mask_inner, sor_s<mask_path_prop, mask_path_kf_block, keyframes_block, mask_member_keyframes, property>> {};
struct mask_block : def<Rule::mask_block, block<"mask", mask_inner>> {};
struct matte_block : def<Rule::matte_block, block<"matte", property>> {};

// Presets and clips.
struct preset_inner : def<Rule::preset_inner, sor_s<color_block, audio_block, video_effect, crop_block, scale_block,
                                                    position_block, opacity_block, anchor_block, rotation_block,
                                                    property>> {};
struct preset_block : def<Rule::preset_block, headed_block<"preset", sor_s<ident, string>, preset_inner>> {};
struct clip_inner
    : def<Rule::clip_inner,
          sor_s<video_effects_then<property, transition_block, color_block, audio_block>, crop_block, scale_block,
                position_block, opacity_block, speed_block, freeze_block, anchor_block, rotation_block,
                chroma_key_block, lens_correction_block, stabilize_block, matte_block, mask_block>> {};
struct clip_block : def<Rule::clip_block, headed_block<"clip", opt_s<asset_ref>, clip_inner>> {};

// Text and shapes.
struct pin_block : def<Rule::pin_block, block<"pin", property>> {};
struct text_stroke_block : def<Rule::text_stroke_block, block<"stroke", property>> {};
struct text_shadow_block : def<Rule::text_shadow_block, block<"shadow", property>> {};
struct text_background_block : def<Rule::text_background_block, block<"background", property>> {};
struct text_inner
    : def<Rule::text_inner, sor_s<position_block, opacity_block, scale_block, rotation_block, text_stroke_block,
                                  text_shadow_block, text_background_block, pin_block, property>> {};
struct text_block : def<Rule::text_block, block<"text", text_inner>> {};
struct shape_fill_block : def<Rule::shape_fill_block, block<"fill", property>> {};
struct shape_stroke_block : def<Rule::shape_stroke_block, block<"stroke", property>> {};
struct shape_shadow_block : def<Rule::shape_shadow_block, block<"shadow", property>> {};
struct size_keyframes
    : def<Rule::size_keyframes,
          seq_s<sor_s<keyword<"width">, keyword<"height">>, lit<"{">, keyframes_block, lit<"}">>> {};
struct shape_inner
    : def<Rule::shape_inner, sor_s<position_block, opacity_block, scale_block, rotation_block, shape_fill_block,
                                   shape_stroke_block, shape_shadow_block, pin_block, size_keyframes, property>> {};
struct shape_block : def<Rule::shape_block, block<"shape", shape_inner>> {};

// Tracks and their items.
struct marker_block : def<Rule::marker_block, block<"marker", property>> {};
struct ducking_block : def<Rule::ducking_block, block<"ducking", property>> {};
struct gap_block : def<Rule::gap_block, block<"gap", property>> {};
struct graphics_group_inner
    : def<Rule::graphics_group_inner, sor_s<text_block, shape_block, opacity_block, position_block, scale_block,
                                            rotation_block, property>> {};
struct graphics_group_block : def<Rule::graphics_group_block, block<"graphics_group", graphics_group_inner>> {};
struct track_item : def<Rule::track_item, sor_s<clip_block, transition_block, text_block, shape_block, marker_block, gap_block,
                                                graphics_group_block>> {};
struct track_inner : def<Rule::track_inner, sor_s<ducking_block, volume_block, pan_block, track_item>> {};
struct track_block : def<Rule::track_block, headed_block<"track", opt_s<sor_s<string, legacy_header_name>>,
                                                         sor_s<property, track_inner>>> {};

// Captions.
struct caption_entry_style : def<Rule::caption_entry_style, seq_s<lit<"{">, star_s<property>, lit<"}">>> {};
struct caption_entry : def<Rule::caption_entry, seq_s<lit<"[">, duration, lit<"->">, duration, lit<"]">, string,
                                                      opt_s<caption_entry_style>>> {};
struct caption_inner : def<Rule::caption_inner, sor_s<caption_entry, property>> {};
struct caption_block
    : def<Rule::caption_block, seq_s<sor_s<lit<"caption">, lit<"subtitle">>, opt_s<string>, lit<"{">,
                                     star_s<caption_inner>, lit<"}">>> {};

// Sequences and multicams.
struct sequence_inner
    : def<Rule::sequence_inner, sor_s<video_effects_then<color_block>, opacity_block, track_block, property>> {};
struct sequence_block
    : def<Rule::sequence_block, headed_block<"sequence", sor_s<string, legacy_header_name>, sequence_inner>> {};
struct angle_inner : def<Rule::angle_inner, sor_s<video_effect, color_block, crop_block, scale_block,
                                                  position_block, rotation_block, property>> {};
struct angle_block : def<Rule::angle_block, headed_block<"angle", sor_s<ident, string>, angle_inner>> {};
struct cut_effect : def<Rule::cut_effect, sor_s<video_effect, color_block>> {};
struct cut_entry : def<Rule::cut_entry, seq_s<lit<"[">, duration, lit<"->">, duration, lit<"]">, sor_s<ident, string>,
                                              star_s<sor_s<property, transition_block, cut_effect>>>> {};
struct cuts_block : def<Rule::cuts_block, block<"cuts", cut_entry>> {};
struct multicam_inner : def<Rule::multicam_inner, sor_s<angle_block, cuts_block, property>> {};
struct multicam_block
    : def<Rule::multicam_block, headed_block<"multicam", sor_s<ident, string>, multicam_inner>> {};

// The document.
struct include_stmt : def<Rule::include_stmt, seq_s<lit<"include">, string>> {};
struct top_level : def<Rule::top_level, sor_s<include_stmt, project_block, asset_block, preset_block, track_block,
                                              caption_block, sequence_block, multicam_block>> {};
struct file : def<Rule::file, seq_s<start_of_input, star_s<top_level>, EOI>> {};

}  // namespace rules

// Every row of the rule table has its definition, under its own number.
#define TAVIKLANG_CHECK_RULE(name, kind) \
    static_assert(rules::name::id == Rule::name, "rule defined under another number: " #name);
TAVIKLANG_GRAMMAR_RULES(TAVIKLANG_CHECK_RULE)
#undef TAVIKLANG_CHECK_RULE

// ---- control ----------------------------------------------------------------

template <typename R>
struct control : pegtl::normal<R> {
    // Start/success/failure of PEGTL are not used: match() below does the
    // bookkeeping for numbered rules and leaves the rest alone.
    static constexpr bool enable = false;

    template <pegtl::apply_mode A, pegtl::rewind_mode M, template <typename...> class Action,
              template <typename...> class Control, typename ParseInput>
    static bool match(ParseInput& in, RunState& st) {
        if constexpr (numbered_rule<R>) {
            return match_numbered<A, M, Action, Control>(in, st);
        } else {
            const char* at = in.current();
            const bool matched = pegtl::match<R, A, M, Action, Control>(in, st);
            if (!matched) in.iterator() = at;
            return matched;
        }
    }

private:
    template <pegtl::apply_mode A, pegtl::rewind_mode M, template <typename...> class Action,
              template <typename...> class Control, typename ParseInput>
    static bool match_numbered(ParseInput& in, RunState& st) {
        constexpr RuleKind kind = rule_kind(R::id);
        const char* at = in.current();
        const std::size_t node_index = st.nodes.size();

        if constexpr (kind == RuleKind::silent) {
            // No node, no part in errors: its inner rules speak for it.
            if (pegtl::match<R, A, M, Action, Control>(in, st)) return true;
            in.iterator() = at;
            st.nodes.resize(node_index);
            return false;
        } else {
            const std::size_t pos = st.offset(at);
            const bool at_furthest = pos == st.attempt_pos;
            const std::size_t pos_index = at_furthest ? st.pos_attempts.size() : 0;
            const std::size_t neg_index = at_furthest ? st.neg_attempts.size() : 0;
            const std::size_t attempts_before = st.attempts_at(pos);
            const bool makes_node = st.lookahead == Lookahead::none && st.atomicity != Atomicity::atomic;
            if (makes_node) {
                const auto offset = static_cast<std::uint32_t>(pos);
                st.nodes.push_back(NodeRecord{R::id, offset, offset, 0});
            }

            const Atomicity outer = st.atomicity;
            if constexpr (kind == RuleKind::atomic) st.atomicity = Atomicity::atomic;
            if constexpr (kind == RuleKind::compound_atomic) st.atomicity = Atomicity::compound_atomic;
            if constexpr (kind == RuleKind::non_atomic) st.atomicity = Atomicity::non_atomic;
            const bool matched = pegtl::match<R, A, M, Action, Control>(in, st);
            st.atomicity = outer;

            if (matched) {
                if (st.lookahead == Lookahead::negative) {
                    st.track(R::id, pos, pos_index, neg_index, attempts_before);
                }
                if (makes_node) {
                    NodeRecord& node = st.nodes[node_index];
                    node.end = static_cast<std::uint32_t>(st.offset(in.current()));
                    node.subtree_end = static_cast<std::uint32_t>(st.nodes.size());
                }
                return true;
            }
            if (st.lookahead != Lookahead::negative) {
                st.track(R::id, pos, pos_index, neg_index, attempts_before);
            }
            in.iterator() = at;
            st.nodes.resize(node_index);
            return false;
        }
    }
};

template <typename Start>
std::expected<ParseTree, SyntaxFailure> run_from(std::string text) {
    if (text.size() > kMaxGrammarText) return std::unexpected(SyntaxFailure{});
    RunState st;
    st.begin = text.data();
    // A formatted document makes a node every six or seven bytes. Grown by
    // doubling, the array would be copied at each step and, at its last, be
    // held twice; reserved once, the pages it never fills are never touched.
    st.nodes.reserve(text.size() / 4 + 16);
    bool matched = false;
    std::size_t matched_end = 0;
    {
        pegtl::memory_input<pegtl::tracking_mode::lazy, pegtl::eol::lf_crlf> in(text.data(), text.size(), "");
        matched = control<Start>::template match<pegtl::apply_mode::nothing, pegtl::rewind_mode::required,
                                                 pegtl::nothing, control>(in, st);
        matched_end = st.offset(in.current());
    }
    if (!matched) {
        SyntaxFailure failure{st.attempt_pos, std::move(st.pos_attempts), std::move(st.neg_attempts)};
        for (std::vector<Rule>* list : {&failure.expected, &failure.unexpected}) {
            std::sort(list->begin(), list->end());
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
        return std::unexpected(std::move(failure));
    }
    // More nodes than 32-bit indices reach would take 64 GiB; refused all the
    // same rather than walked with indices that wrapped.
    if (st.nodes.size() > kMaxGrammarText) return std::unexpected(SyntaxFailure{});
    ParseTree tree(ParseTreeData{std::move(text), std::move(st.nodes)});
    tree.set_matched_end(matched_end);
    return tree;
}

}  // namespace

std::expected<ParseTree, SyntaxFailure> run_grammar(Rule start, std::string text) {
    switch (start) {
#define TAVIKLANG_START_RULE(name, kind) \
    case Rule::name:                     \
        return run_from<rules::name>(std::move(text));
        TAVIKLANG_GRAMMAR_RULES(TAVIKLANG_START_RULE)
#undef TAVIKLANG_START_RULE
    }
    return std::unexpected(SyntaxFailure{});
}

}  // namespace taviklang::parser
