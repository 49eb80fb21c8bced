#pragma once
// The audio block of a clip or preset: gain, fades, single-effect slots and
// an ordered effect chain. The bridge takes a non-empty chain as the clip's
// effect list and looks at the slots only when the chain is empty.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/audio_effects.hpp"
#include "taviklang/ast/names.hpp"
#include "taviklang/ast/record_codec.hpp"
#include "taviklang/ast/time.hpp"

namespace taviklang::ast {

enum class CrossfadeCurve { Linear, Exponential, Logarithmic, EqualPower };

template <>
struct EnumNames<CrossfadeCurve> {
    static constexpr std::array<std::string_view, 4> json{"Linear", "Exponential", "Logarithmic",
                                                          "EqualPower"};
};

struct AudioCrossfade {
    Duration duration;  // required
    std::optional<CrossfadeCurve> curve;
    friend bool operator==(const AudioCrossfade&, const AudioCrossfade&) = default;
};

struct AudioOps {
    std::optional<AnimatableValue<double>> volume;  // linear factor
    std::optional<Duration> fade_in;
    std::optional<Duration> fade_out;
    bool mute = false;  // required
    std::optional<EqOps> eq;
    std::optional<AudioCrossfade> crossfade;
    std::optional<CompressorOps> compressor;
    std::optional<AudioDenoiseOps> denoise;
    std::optional<LimiterOps> limiter;
    std::optional<GateOps> gate;
    std::optional<ReverbOps> reverb;
    std::optional<ParametricEqOps> parametric_eq;
    std::optional<DeEsserOps> de_esser;
    std::optional<LoudnessOps> loudness;
    std::optional<AnimatableValue<double>> pan;
    std::optional<AnimatableValue<double>> pitch;
    std::optional<std::uint32_t> channel;
    std::optional<std::string> channel_map;
    std::vector<AudioEffect> effects_chain;  // required, may be empty
    friend bool operator==(const AudioOps&, const AudioOps&) = default;
};

}  // namespace taviklang::ast

TAVIKLANG_AST_RECORD(AudioCrossfade, field<"duration">(&T::duration), field<"curve">(&T::curve));
TAVIKLANG_AST_RECORD(AudioOps, field<"volume">(&T::volume), field<"fade_in">(&T::fade_in),
                     field<"fade_out">(&T::fade_out), field<"mute">(&T::mute),
                     field<"eq">(&T::eq), field<"crossfade">(&T::crossfade),
                     field<"compressor">(&T::compressor), field<"denoise">(&T::denoise),
                     field<"limiter">(&T::limiter), field<"gate">(&T::gate),
                     field<"reverb">(&T::reverb), field<"parametric_eq">(&T::parametric_eq),
                     field<"de_esser">(&T::de_esser), field<"loudness">(&T::loudness),
                     field<"pan">(&T::pan), field<"pitch">(&T::pitch),
                     field<"channel">(&T::channel), field<"channel_map">(&T::channel_map),
                     field<"effects_chain">(&T::effects_chain));
