// The audio effect kinds' defaults, field look-up, equality and debug text.

#include "types/audio_effect.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types {

std::optional<AudioEffectKind> audio_effect_kind_named(std::string_view name) {
    for (const AudioEffectKindSpec& spec : audio_effect_kinds) {
        if (spec.name == name) return spec.kind;
    }
    return std::nullopt;
}

AudioEffectParams AudioEffectParams::defaults(AudioEffectKind kind) {
    return AudioEffectParams{kind, spec_of(kind).defaults};
}

std::optional<double> AudioEffectParams::value(std::string_view name) const {
    const AudioEffectKindSpec& spec = spec_of(kind);
    for (std::size_t i = 0; i < spec.field_count; ++i) {
        if (spec.fields[i] == name) return values[i];
    }
    return std::nullopt;
}

bool AudioEffectParams::set(std::string_view name, double v) {
    const AudioEffectKindSpec& spec = spec_of(kind);
    for (std::size_t i = 0; i < spec.field_count; ++i) {
        if (spec.fields[i] == name) {
            values[i] = v;
            return true;
        }
    }
    return false;
}

bool operator==(const AudioEffectParams& a, const AudioEffectParams& b) {
    if (a.kind != b.kind) return false;
    const auto x = a.numbers();
    const auto y = b.numbers();
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
    }
    return true;
}

std::optional<AudioEffect> AudioEffect::new_default(std::string_view kind_name) {
    const std::optional<AudioEffectKind> kind = audio_effect_kind_named(kind_name);
    if (!kind) return std::nullopt;
    return AudioEffect{utils::Uuid::v4(), true, AudioEffectParams::defaults(*kind)};
}

std::string to_debug_string(AudioEffectKind kind) { return std::string(spec_of(kind).name); }

std::string to_debug_string(const AudioEffectParams& p) {
    const AudioEffectKindSpec& spec = spec_of(p.kind);
    DebugStruct out(spec.name);
    for (std::size_t i = 0; i < spec.field_count; ++i) out.field(spec.fields[i], to_debug_string(p.values[i]));
    return out.finish();
}

std::string to_debug_string(const AudioEffect& e) {
    return DebugStruct("AudioEffect")
        .field("id", debug_uuid(e.id))
        .field("enabled", debug_bool(e.enabled))
        .field("params", to_debug_string(e.params))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const AudioEffect& e) { return os << to_debug_string(e); }

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::AudioEffect);
