#pragma once
// How a media clip enters and leaves: a video transition and an audio
// crossfade at either edge. Plain values owned by the clip edge (or the edit
// command) that holds them.

#include <array>
#include <iosfwd>
#include <optional>
#include <string>

#include "types/time.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

enum class TransitionType {
    Dissolve,
    DipToBlack,
    DipToWhite,
    FilmDissolve,
    NonAdditiveDissolve,
    AdditiveDissolve,
    MorphCut,
    Fade,
    BlurDissolve,
    ClockWipe,
    Wipe,
    IrisOpen,
    IrisClose,
    Radial,
    Slide,
    Split,
    Push,
    Cover,
    Reveal,
    Squeeze,
    ZoomIn,
    ZoomOut,
    Pixelize,
    Glitch,
    LumaFade,
    PageTurn,
};

// Where the transition stands against the cut: beginning at it, ending at
// it, or centred on it.
enum class TransitionAlign { Start, End, Center };

// Only Wipe, Slide, Split, Push, Cover, Reveal and Squeeze draw a direction;
// the other kinds store and compare it all the same.
enum class TransitionDirection { Left, Right, Up, Down };

enum class CrossfadeCurve { Linear, EqualPower, EqualGain, ExponentialFade };

struct Transition {
    utils::Uuid id;
    TransitionType transition_type = TransitionType::Dissolve;
    Time duration;
    TransitionAlign alignment = TransitionAlign::Center;
    std::optional<TransitionDirection> direction;
    // A fraction meant to lie in 0..1; neither checked nor clamped here.
    std::optional<double> feather;
    // Unset equals only unset; set feathers compare as floats (NaN unequal).
    friend bool operator==(const Transition&, const Transition&) = default;
};

struct AudioCrossfade {
    Time duration;
    CrossfadeCurve curve = CrossfadeCurve::Linear;
    friend bool operator==(const AudioCrossfade&, const AudioCrossfade&) = default;
};

std::string to_debug_string(TransitionType t);
std::string to_debug_string(TransitionAlign a);
std::string to_debug_string(TransitionDirection d);
std::string to_debug_string(CrossfadeCurve c);
std::string to_debug_string(const Transition& t);
std::string to_debug_string(const AudioCrossfade& c);
std::ostream& operator<<(std::ostream& os, const Transition& t);
std::ostream& operator<<(std::ostream& os, const AudioCrossfade& c);

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::TransitionType> : Enum<types::TransitionType, "TransitionType"> {
    using T = types::TransitionType;
    static constexpr auto variants = names<T>({
        {T::Dissolve, "Dissolve"},
        {T::DipToBlack, "DipToBlack"},
        {T::DipToWhite, "DipToWhite"},
        {T::FilmDissolve, "FilmDissolve"},
        {T::NonAdditiveDissolve, "NonAdditiveDissolve"},
        {T::AdditiveDissolve, "AdditiveDissolve"},
        {T::MorphCut, "MorphCut"},
        {T::Fade, "Fade"},
        {T::BlurDissolve, "BlurDissolve"},
        {T::ClockWipe, "ClockWipe"},
        {T::Wipe, "Wipe"},
        {T::IrisOpen, "IrisOpen"},
        {T::IrisClose, "IrisClose"},
        {T::Radial, "Radial"},
        {T::Slide, "Slide"},
        {T::Split, "Split"},
        {T::Push, "Push"},
        {T::Cover, "Cover"},
        {T::Reveal, "Reveal"},
        {T::Squeeze, "Squeeze"},
        {T::ZoomIn, "ZoomIn"},
        {T::ZoomOut, "ZoomOut"},
        {T::Pixelize, "Pixelize"},
        {T::Glitch, "Glitch"},
        {T::LumaFade, "LumaFade"},
        {T::PageTurn, "PageTurn"},
    });
};

template <>
struct Codec<types::TransitionAlign> : Enum<types::TransitionAlign, "TransitionAlign"> {
    using A = types::TransitionAlign;
    static constexpr auto variants = names<A>({{A::Start, "Start"}, {A::End, "End"}, {A::Center, "Center"}});
};

template <>
struct Codec<types::TransitionDirection> : Enum<types::TransitionDirection, "TransitionDirection"> {
    using D = types::TransitionDirection;
    static constexpr auto variants =
        names<D>({{D::Left, "Left"}, {D::Right, "Right"}, {D::Up, "Up"}, {D::Down, "Down"}});
};

template <>
struct Codec<types::CrossfadeCurve> : Enum<types::CrossfadeCurve, "CrossfadeCurve"> {
    using C = types::CrossfadeCurve;
    static constexpr auto variants = names<C>({{C::Linear, "Linear"},
                                               {C::EqualPower, "EqualPower"},
                                               {C::EqualGain, "EqualGain"},
                                               {C::ExponentialFade, "ExponentialFade"}});
};

// `direction` and `feather` are written only when set; missing or null reads
// as unset, so the array form takes 4 to 6 elements.
template <>
struct Codec<types::Transition> : Record<types::Transition, "Transition"> {
    using T = types::Transition;
    static constexpr auto fields = std::tuple{
        field<"id">(&T::id),
        field<"transition_type">(&T::transition_type),
        field<"duration">(&T::duration),
        field<"alignment">(&T::alignment),
        field<"direction">(&T::direction).with_default().skip_if_absent(),
        field<"feather">(&T::feather).with_default().skip_if_absent(),
    };
};

template <>
struct Codec<types::AudioCrossfade> : Record<types::AudioCrossfade, "AudioCrossfade"> {
    using C = types::AudioCrossfade;
    static constexpr auto fields = std::tuple{field<"duration">(&C::duration), field<"curve">(&C::curve)};
};

}  // namespace tavik::json

// Compiled once, in transition.cpp.
TAVIK_JSON_EXTERN(tavik::types::Transition);
TAVIK_JSON_EXTERN(tavik::types::AudioCrossfade);
