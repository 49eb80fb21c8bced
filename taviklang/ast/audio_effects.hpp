#pragma once
// Parameter records of audio processing and the chain element that holds
// one of them. Every parameter is an optional number; units follow the
// application's audio engine (decibels, hertz; compressor times in seconds,
// gate and limiter times in milliseconds).

#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include "taviklang/ast/record_codec.hpp"
#include "taviklang/ast/tagged.hpp"

namespace taviklang::ast {

struct LoudnessOps {
    std::optional<double> target;
    std::optional<double> range;
    std::optional<double> peak;
    friend bool operator==(const LoudnessOps&, const LoudnessOps&) = default;
};

struct EqOps {
    std::optional<double> low;
    std::optional<double> mid;
    std::optional<double> high;
    friend bool operator==(const EqOps&, const EqOps&) = default;
};

struct ParametricEqOps {
    std::optional<double> frequency;
    std::optional<double> q;
    std::optional<double> gain_db;
    friend bool operator==(const ParametricEqOps&, const ParametricEqOps&) = default;
};

struct CompressorOps {
    std::optional<double> threshold;
    std::optional<double> ratio;
    std::optional<double> attack;   // seconds
    std::optional<double> release;  // seconds
    friend bool operator==(const CompressorOps&, const CompressorOps&) = default;
};

struct LimiterOps {
    std::optional<double> ceiling;
    std::optional<double> release;  // milliseconds
    friend bool operator==(const LimiterOps&, const LimiterOps&) = default;
};

struct GateOps {
    std::optional<double> threshold;
    std::optional<double> range;
    std::optional<double> attack;   // milliseconds
    std::optional<double> release;  // milliseconds
    friend bool operator==(const GateOps&, const GateOps&) = default;
};

struct AudioDenoiseOps {
    std::optional<double> strength;
    friend bool operator==(const AudioDenoiseOps&, const AudioDenoiseOps&) = default;
};

struct ReverbOps {
    std::optional<double> in_gain;
    std::optional<double> out_gain;
    std::optional<double> delay_ms;
    std::optional<double> decay;
    friend bool operator==(const ReverbOps&, const ReverbOps&) = default;
};

struct DeEsserOps {
    std::optional<double> frequency;
    std::optional<double> q;
    std::optional<double> reduction_db;
    std::optional<double> threshold_db;
    friend bool operator==(const DeEsserOps&, const DeEsserOps&) = default;
};

struct AudioEffect {
    std::variant<EqOps, CompressorOps, LimiterOps, GateOps, ReverbOps, ParametricEqOps, DeEsserOps,
                 AudioDenoiseOps, LoudnessOps>
        ops;
    friend bool operator==(const AudioEffect&, const AudioEffect&) = default;
};

inline constexpr std::array<std::string_view, 9> kAudioEffectKinds{
    "Eq", "Compressor", "Limiter", "Gate", "Reverb", "ParametricEq", "DeEsser", "Denoise",
    "Loudness"};

inline std::string_view kind_name(const AudioEffect& e) { return kAudioEffectKinds[e.ops.index()]; }

}  // namespace taviklang::ast

TAVIKLANG_AST_RECORD(LoudnessOps, field<"target">(&T::target), field<"range">(&T::range),
                     field<"peak">(&T::peak));
TAVIKLANG_AST_RECORD(EqOps, field<"low">(&T::low), field<"mid">(&T::mid), field<"high">(&T::high));
TAVIKLANG_AST_RECORD(ParametricEqOps, field<"frequency">(&T::frequency), field<"q">(&T::q),
                     field<"gain_db">(&T::gain_db));
TAVIKLANG_AST_RECORD(CompressorOps, field<"threshold">(&T::threshold), field<"ratio">(&T::ratio),
                     field<"attack">(&T::attack), field<"release">(&T::release));
TAVIKLANG_AST_RECORD(LimiterOps, field<"ceiling">(&T::ceiling), field<"release">(&T::release));
TAVIKLANG_AST_RECORD(GateOps, field<"threshold">(&T::threshold), field<"range">(&T::range),
                     field<"attack">(&T::attack), field<"release">(&T::release));
TAVIKLANG_AST_RECORD(AudioDenoiseOps, field<"strength">(&T::strength));
TAVIKLANG_AST_RECORD(ReverbOps, field<"in_gain">(&T::in_gain), field<"out_gain">(&T::out_gain),
                     field<"delay_ms">(&T::delay_ms), field<"decay">(&T::decay));
TAVIKLANG_AST_RECORD(DeEsserOps, field<"frequency">(&T::frequency), field<"q">(&T::q),
                     field<"reduction_db">(&T::reduction_db),
                     field<"threshold_db">(&T::threshold_db));

template <>
struct tavik::json::Codec<taviklang::ast::AudioEffect> {
    using T = taviklang::ast::AudioEffect;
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
