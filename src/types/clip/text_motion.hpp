#pragma once
// How on-screen text animates while its clip is shown: an optional entrance,
// emphasis and exit step, each naming an effect, the piece that moves as one
// (block, word or character) and optionally its length. The HTML text
// painter gives them their look; these are plain values.
//
//   TextMotion m{.enter = TextMotionStep{.effect = TextMotionEffect::Fade}};
//   json::to_text(m);   // {"enter":{"effect":"fade","unit":"whole"}}
//   json::to_text(TextMotion{});   // {}: an empty motion stays present

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::types::clip {

// The first seven are entrance/exit effects, the last three emphasis
// effects; nothing stops either kind from standing in the other slot.
enum class TextMotionEffect : std::uint8_t {
    Fade,
    Slide,
    Pop,
    Typewriter,
    Zoom,
    Drop,
    Gather,
    Pulse,
    Wave,
    Spotlight,
};

enum class TextMotionUnit : std::uint8_t { Whole, Word, Char };

struct TextMotionStep {
    TextMotionEffect effect = TextMotionEffect::Fade;
    TextMotionUnit unit = TextMotionUnit::Whole;
    // Seconds; absent leaves the length to the painter. Any number is kept,
    // zero and negative ones included.
    std::optional<double> duration;
    friend bool operator==(const TextMotionStep&, const TextMotionStep&) = default;
};

// All three steps absent animates nothing but is still a present motion:
// its holder keeps it and writes it as {}.
struct TextMotion {
    std::optional<TextMotionStep> enter;
    std::optional<TextMotionStep> emphasis;
    std::optional<TextMotionStep> exit;
    friend bool operator==(const TextMotion&, const TextMotion&) = default;
};

// The descriptions the edit-command and timeline-edit schemas give these
// types, after their note naming the timeline language's twin.
namespace text_motion_schema {
inline constexpr std::string_view kMotion = "A text's entrance, emphasis while shown, and exit.";
inline constexpr std::string_view kEffect =
    "What a motion step does to each unit it moves. Enter/exit effects: fade, slide, pop, "
    "typewriter, and zoom, drop, gather, which start shown (exit plays the entrance backwards). "
    "Emphasis effects: pulse, wave, spotlight.";
inline constexpr std::string_view kUnit = "What a motion step moves as one piece.";
inline constexpr std::string_view kStepDuration =
    "Seconds. Enter/exit: the whole text's time to arrive or leave. Emphasis: one cycle. `None` = "
    "the painter's default.";
}  // namespace text_motion_schema

// "Fade", "Typewriter", … / "Whole", "Word", "Char".
std::string_view debug_name(TextMotionEffect effect);
std::string_view debug_name(TextMotionUnit unit);

// "TextMotionStep { effect: Fade, unit: Whole, duration: Some(0.5) }"
std::string to_debug_string(const TextMotionStep& step);
// "TextMotion { enter: Some(TextMotionStep { … }), emphasis: None, exit: None }"
std::string to_debug_string(const TextMotion& motion);

std::ostream& operator<<(std::ostream& os, TextMotionEffect effect);
std::ostream& operator<<(std::ostream& os, TextMotionUnit unit);
std::ostream& operator<<(std::ostream& os, const TextMotionStep& step);
std::ostream& operator<<(std::ostream& os, const TextMotion& motion);

}  // namespace tavik::types::clip

template <>
struct tavik::json::Codec<tavik::types::clip::TextMotionEffect>
    : tavik::json::Enum<tavik::types::clip::TextMotionEffect, "TextMotionEffect"> {
    using E = tavik::types::clip::TextMotionEffect;
    static constexpr auto variants = names<E>({
        {E::Fade, "fade"},
        {E::Slide, "slide"},
        {E::Pop, "pop"},
        {E::Typewriter, "typewriter"},
        {E::Zoom, "zoom"},
        {E::Drop, "drop"},
        {E::Gather, "gather"},
        {E::Pulse, "pulse"},
        {E::Wave, "wave"},
        {E::Spotlight, "spotlight"},
    });
};

template <>
struct tavik::json::Codec<tavik::types::clip::TextMotionUnit>
    : tavik::json::Enum<tavik::types::clip::TextMotionUnit, "TextMotionUnit"> {
    using U = tavik::types::clip::TextMotionUnit;
    static constexpr auto variants =
        names<U>({{U::Whole, "whole"}, {U::Word, "word"}, {U::Char, "char"}});
};

// `unit` is always written, also when it is `whole`; a null unit is refused
// while a null duration reads as absent.
template <>
struct tavik::json::Codec<tavik::types::clip::TextMotionStep>
    : tavik::json::Record<tavik::types::clip::TextMotionStep, "TextMotionStep"> {
    using S = tavik::types::clip::TextMotionStep;
    static constexpr auto fields = std::tuple{
        field<"effect">(&S::effect),
        field<"unit">(&S::unit).with_default(),
        field<"duration">(&S::duration).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::types::clip::TextMotion>
    : tavik::json::Record<tavik::types::clip::TextMotion, "TextMotion"> {
    using M = tavik::types::clip::TextMotion;
    static constexpr auto fields = std::tuple{
        field<"enter">(&M::enter).with_default().skip_if_absent(),
        field<"emphasis">(&M::emphasis).with_default().skip_if_absent(),
        field<"exit">(&M::exit).with_default().skip_if_absent(),
    };
};

// Compiled once, in text_motion.cpp.
TAVIK_JSON_EXTERN(tavik::types::clip::TextMotionStep);
TAVIK_JSON_EXTERN(tavik::types::clip::TextMotion);
