#include "effect_filters/audio_effects.hpp"

#include <cmath>
#include <string>

#include "effect_filters/numeric_support.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

namespace af = mlt::timeline::audio_filter;
using types::AudioEffectKind;

// Whether a gain or strength does anything: at or below kZero the filter
// would do nothing.
bool non_zero(double x) { return std::abs(x) > kZero; }

double linear_gain(double db) { return std::pow(10.0, db / 20.0); }

// One failing check: the chain stops with the check's name.
struct Checker {
    std::string_view context;

    std::expected<void, MltCompileError> within(std::string_view feature, double value, double min,
                                                double max) const {
        if (std::isfinite(value) && min <= value && value <= max) return {};
        return std::unexpected(unsupported_error(feature, context));
    }
    std::expected<void, MltCompileError> at_most(std::string_view feature, double value, double max) const {
        if (std::isfinite(value) && value <= max) return {};
        return std::unexpected(unsupported_error(feature, context));
    }
};

std::expected<void, MltCompileError> append_effect(const types::AudioEffectParams& p, const Checker& c,
                                                   AudioFilterList& out) {
    const auto& v = p.values;
    switch (p.kind) {
        case AudioEffectKind::Eq3Band: {
            for (double gain : {v[0], v[1], v[2]}) {
                if (auto ok = c.within("3-band EQ", gain, -900.0, 900.0); !ok) return ok;
            }
            if (non_zero(v[0])) out.emplace_back(af::ParametricEq{200.0, 0.7, v[0]});
            if (non_zero(v[1])) out.emplace_back(af::ParametricEq{1000.0, 1.0, v[1]});
            if (non_zero(v[2])) out.emplace_back(af::ParametricEq{5000.0, 0.7, v[2]});
            return {};
        }
        case AudioEffectKind::Compressor: {
            const double threshold = linear_gain(v[0]);
            const double attack = v[2] * 1000.0;
            const double release = v[3] * 1000.0;
            if (auto ok = c.within("compressor threshold", threshold, 0.000976563, 1.0); !ok) return ok;
            if (auto ok = c.within("compressor ratio", v[1], 1.0, 20.0); !ok) return ok;
            if (auto ok = c.within("compressor attack", attack, 0.01, 2000.0); !ok) return ok;
            if (auto ok = c.within("compressor release", release, 0.01, 9000.0); !ok) return ok;
            out.emplace_back(af::Compressor{threshold, v[1], attack, release});
            return {};
        }
        case AudioEffectKind::Limiter: {
            const double ceiling = linear_gain(v[0]);
            if (auto ok = c.within("limiter ceiling", ceiling, 0.0625, 1.0); !ok) return ok;
            if (auto ok = c.within("limiter release", v[1], 1.0, 8000.0); !ok) return ok;
            out.emplace_back(af::Limiter{ceiling, v[1]});
            return {};
        }
        case AudioEffectKind::Reverb: {
            if (auto ok = c.within("reverb input gain", v[0], 0.0, 1.0); !ok) return ok;
            if (auto ok = c.within("reverb output gain", v[1], 0.0, 1.0); !ok) return ok;
            if (auto ok = c.within("reverb delay", v[2], 0.0, 90000.0); !ok) return ok;
            if (auto ok = c.within("reverb decay", v[3], 0.0, 1.0); !ok) return ok;
            out.emplace_back(af::Reverb{v[0], v[1], v[2], v[3]});
            return {};
        }
        case AudioEffectKind::DeNoise: {
            if (auto ok = c.within("denoise strength", v[0], 0.0, 1.0); !ok) return ok;
            if (non_zero(v[0])) out.emplace_back(af::DeNoise{v[0]});
            return {};
        }
        case AudioEffectKind::Gate: {
            const double threshold = linear_gain(v[0]);
            const double range = linear_gain(v[1]);
            if (auto ok = c.at_most("gate threshold", threshold, 1.0); !ok) return ok;
            if (auto ok = c.at_most("gate range", range, 1.0); !ok) return ok;
            if (auto ok = c.within("gate attack", v[2], 0.01, 9000.0); !ok) return ok;
            if (auto ok = c.within("gate release", v[3], 0.01, 9000.0); !ok) return ok;
            out.emplace_back(af::Gate{threshold, range, v[2], v[3]});
            return {};
        }
        case AudioEffectKind::ParametricEq: {
            if (auto ok = c.within("parametric EQ frequency", v[0], 0.0, 999999.0); !ok) return ok;
            if (auto ok = c.within("parametric EQ Q", v[1], 2.2250738585072014e-308, 99999.0); !ok) return ok;
            if (auto ok = c.within("parametric EQ gain", v[2], -900.0, 900.0); !ok) return ok;
            if (non_zero(v[2])) out.emplace_back(af::ParametricEq{v[0], v[1], v[2]});
            return {};
        }
        case AudioEffectKind::DeEsser: {
            if (auto ok = c.within("de-esser frequency", v[0], 2000.0, 12000.0); !ok) return ok;
            if (auto ok = c.within("de-esser Q", v[1], 0.5, 10.0); !ok) return ok;
            if (auto ok = c.within("de-esser reduction", v[2], 0.0, 24.0); !ok) return ok;
            if (auto ok = c.within("de-esser threshold", v[3], -60.0, 0.0); !ok) return ok;
            if (non_zero(v[2])) out.emplace_back(af::DeEsser{v[0], v[1], v[2], v[3]});
            return {};
        }
    }
    return {};
}

}  // namespace

std::expected<AudioFilterList, MltCompileError> compile_audio_effect_chain(
    std::span<const types::AudioEffect> effects, std::string_view clip_id) {
    const Checker checker{clip_id};
    AudioFilterList out;
    for (const auto& effect : effects) {
        if (!effect.enabled) continue;
        if (auto ok = append_effect(effect.params, checker, out); !ok) return std::unexpected(std::move(ok.error()));
    }
    return out;
}

std::expected<AudioFilterList, MltCompileError> compile_audio_filters(const types::clip::Clip& clip) {
    const std::string clip_id = clip.id.to_string();
    return compile_audio_effect_chain(clip.audio_effects, clip_id);
}

}  // namespace tavik::mlt_engine::compiler
