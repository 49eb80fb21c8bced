#pragma once
// The audio effect blocks: each settings record's block word, its rule and
// its fields in the order the text writes them, and where it is kept in
// `AudioOps`. The reader and the printer walk the same table.

#include <array>
#include <optional>
#include <string_view>

#include "taviklang/ast/audio.hpp"
#include "taviklang/parser/rule.hpp"

namespace taviklang::parser {

template <class T>
struct AudioField {
    std::string_view key;
    std::optional<double> T::*field;
};

template <class T>
struct AudioEffectInfo;

#define TAVIKLANG_AUDIO_EFFECT(Type, block_word, rule_id, ops_field, ...)            \
    template <>                                                                      \
    struct AudioEffectInfo<ast::Type> {                                              \
        using T = ast::Type;                                                         \
        static constexpr std::string_view word = block_word;                         \
        static constexpr Rule rule = Rule::rule_id;                                  \
        static constexpr std::optional<T> ast::AudioOps::*slot = &ast::AudioOps::ops_field; \
        static constexpr auto fields = std::to_array<AudioField<T>>({__VA_ARGS__});  \
    };

TAVIKLANG_AUDIO_EFFECT(EqOps, "eq", eq_block, eq, {"low", &T::low}, {"mid", &T::mid}, {"high", &T::high})
TAVIKLANG_AUDIO_EFFECT(CompressorOps, "compressor", compressor_block, compressor, {"threshold", &T::threshold},
                       {"ratio", &T::ratio}, {"attack", &T::attack}, {"release", &T::release})
TAVIKLANG_AUDIO_EFFECT(LimiterOps, "limiter", limiter_block, limiter, {"ceiling", &T::ceiling},
                       {"release", &T::release})
TAVIKLANG_AUDIO_EFFECT(GateOps, "gate", gate_block, gate, {"threshold", &T::threshold}, {"range", &T::range},
                       {"attack", &T::attack}, {"release", &T::release})
TAVIKLANG_AUDIO_EFFECT(ReverbOps, "reverb", reverb_block, reverb, {"in_gain", &T::in_gain},
                       {"out_gain", &T::out_gain}, {"delay_ms", &T::delay_ms}, {"decay", &T::decay})
TAVIKLANG_AUDIO_EFFECT(ParametricEqOps, "parametric_eq", parametric_eq_block, parametric_eq,
                       {"frequency", &T::frequency}, {"q", &T::q}, {"gain_db", &T::gain_db})
TAVIKLANG_AUDIO_EFFECT(DeEsserOps, "de_esser", de_esser_block, de_esser, {"frequency", &T::frequency},
                       {"q", &T::q}, {"reduction_db", &T::reduction_db}, {"threshold_db", &T::threshold_db})
TAVIKLANG_AUDIO_EFFECT(AudioDenoiseOps, "audio_denoise", audio_denoise_block, denoise, {"strength", &T::strength})
TAVIKLANG_AUDIO_EFFECT(LoudnessOps, "loudness", loudness_block, loudness, {"target", &T::target},
                       {"range", &T::range}, {"peak", &T::peak})

#undef TAVIKLANG_AUDIO_EFFECT

// Calls `f(AudioEffectInfo<T>{})` for each record, in the chain's variant order.
template <class F>
void for_each_audio_effect(F&& f) {
    f(AudioEffectInfo<ast::EqOps>{});
    f(AudioEffectInfo<ast::CompressorOps>{});
    f(AudioEffectInfo<ast::LimiterOps>{});
    f(AudioEffectInfo<ast::GateOps>{});
    f(AudioEffectInfo<ast::ReverbOps>{});
    f(AudioEffectInfo<ast::ParametricEqOps>{});
    f(AudioEffectInfo<ast::DeEsserOps>{});
    f(AudioEffectInfo<ast::AudioDenoiseOps>{});
    f(AudioEffectInfo<ast::LoudnessOps>{});
}

}  // namespace taviklang::parser
