#pragma once
// One step of a media clip's audio chain: the effect's identity, whether it
// is rendered, and its kind with that kind's numbers. A clip keeps its
// effects in processing order. The eight kinds are described once, in
// `audio_effect_kinds`, which the codec, the defaults and the field look-up
// all read; the record stores any number and checks no range.
//
//   std::optional<AudioEffect> e = AudioEffect::new_default("Compressor");
//   e->params.value("ratio") == 4.0;
//   json::to_text(*e);  // {"id":"…","enabled":true,"params":{"effect_type":"Compressor",…}}

#include <array>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

enum class AudioEffectKind { Eq3Band, Compressor, Limiter, Reverb, DeNoise, Gate, ParametricEq, DeEsser };

inline constexpr std::size_t kMaxAudioEffectFields = 4;

struct AudioEffectKindSpec {
    AudioEffectKind kind;
    std::string_view name;                 // the `effect_type` tag
    std::string_view variant;              // as reading errors name it
    std::size_t field_count;
    std::array<std::string_view, kMaxAudioEffectFields> fields;  // in written order
    std::array<double, kMaxAudioEffectFields> defaults;           // what new_default sets
};

// Units differ between like fields: the compressor's attack and release are
// seconds, the limiter's release and the gate's attack and release are
// milliseconds.
inline constexpr std::array<AudioEffectKindSpec, 8> audio_effect_kinds{{
    {AudioEffectKind::Eq3Band, "Eq3Band", "variant AudioEffectParams::Eq3Band", 3,
     {"low", "mid", "high"}, {0, 0, 0}},
    {AudioEffectKind::Compressor, "Compressor", "variant AudioEffectParams::Compressor", 4,
     {"threshold", "ratio", "attack", "release"}, {-20, 4, 0.005, 0.05}},
    {AudioEffectKind::Limiter, "Limiter", "variant AudioEffectParams::Limiter", 2,
     {"ceiling", "release"}, {-1, 50}},
    {AudioEffectKind::Reverb, "Reverb", "variant AudioEffectParams::Reverb", 4,
     {"in_gain", "out_gain", "delay_ms", "decay"}, {0.8, 0.9, 60, 0.4}},
    {AudioEffectKind::DeNoise, "DeNoise", "variant AudioEffectParams::DeNoise", 1, {"strength"}, {0.5}},
    {AudioEffectKind::Gate, "Gate", "variant AudioEffectParams::Gate", 4,
     {"threshold", "range", "attack", "release"}, {-40, -60, 10, 200}},
    {AudioEffectKind::ParametricEq, "ParametricEq", "variant AudioEffectParams::ParametricEq", 3,
     {"frequency", "q", "gain"}, {1000, 1.5, 0}},
    {AudioEffectKind::DeEsser, "DeEsser", "variant AudioEffectParams::DeEsser", 4,
     {"frequency", "q", "reduction", "threshold"}, {6000, 2, 6, -20}},
}};

constexpr const AudioEffectKindSpec& spec_of(AudioEffectKind kind) {
    return audio_effect_kinds[static_cast<std::size_t>(kind)];
}
// The kind named exactly (case-sensitive) `name`, if any.
std::optional<AudioEffectKind> audio_effect_kind_named(std::string_view name);

// A kind and its numbers; slots past the kind's field count stay 0 and take
// no part in equality or JSON.
struct AudioEffectParams {
    AudioEffectKind kind = AudioEffectKind::Eq3Band;
    std::array<double, kMaxAudioEffectFields> values{};

    static AudioEffectParams defaults(AudioEffectKind kind);

    std::span<const double> numbers() const { return {values.data(), spec_of(kind).field_count}; }
    // The number of field `name` of this kind, none for another kind's field.
    std::optional<double> value(std::string_view name) const;
    // Sets field `name`; false (and no change) when the kind has no such field.
    bool set(std::string_view name, double v);

    // Floats compare exactly: a NaN equals nothing, 0 equals -0.
    friend bool operator==(const AudioEffectParams& a, const AudioEffectParams& b);
};

struct AudioEffect {
    utils::Uuid id;
    bool enabled = true;  // false keeps it in the chain without rendering it
    AudioEffectParams params;

    // A new enabled effect of the kind named `kind_name` with that kind's
    // defaults and a fresh random id; none for a name that is not a kind.
    static std::optional<AudioEffect> new_default(std::string_view kind_name);

    friend bool operator==(const AudioEffect&, const AudioEffect&) = default;
};

std::string to_debug_string(AudioEffectKind kind);
std::string to_debug_string(const AudioEffectParams& p);
std::string to_debug_string(const AudioEffect& e);
std::ostream& operator<<(std::ostream& os, const AudioEffect& e);

}  // namespace tavik::types

namespace tavik::json {

namespace detail {
struct AudioEffectKindNames {
    static constexpr auto entries = [] {
        std::array<NameEntry, types::audio_effect_kinds.size()> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = {types::audio_effect_kinds[i].name, i};
        return out;
    }();
    static constexpr auto expected = [] {
        std::array<std::string_view, types::audio_effect_kinds.size()> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = types::audio_effect_kinds[i].name;
        return out;
    }();
    static constexpr NameTable table{entries, expected, entries.size()};
};
}  // namespace detail

// Tagged by "effect_type" (written first, read wherever it stands), then the
// kind's fields in table order, all required; other keys are skipped. Array
// form: the kind name, then exactly the kind's numbers.
template <>
struct Codec<types::AudioEffectParams> {
    template <class R>
    static bool read(R& r, types::AudioEffectParams& out) {
        static const std::string expecting = "internally tagged enum AudioEffectParams";
        return r.read_tagged("effect_type", expecting, detail::AudioEffectKindNames::table,
                             [&](std::size_t index) { return read_fields(r, index, out); });
    }

    template <class W>
    static bool write(W& w, const types::AudioEffectParams& p) {
        const types::AudioEffectKindSpec& spec = types::spec_of(p.kind);
        w.begin_object();
        w.key("effect_type");
        if (!w.string(spec.name)) return false;
        for (std::size_t i = 0; i < spec.field_count; ++i) {
            w.key(spec.fields[i]);
            if (!w.f64(p.values[i])) return false;
        }
        w.end_object();
        return true;
    }

private:
    template <class R>
    static bool read_fields(R& r, std::size_t index, types::AudioEffectParams& out) {
        const types::AudioEffectKindSpec& spec = types::audio_effect_kinds[index];
        out = types::AudioEffectParams{spec.kind, {}};
        const std::string expecting = "struct " + std::string(spec.variant);
        return r.read_struct(
            expecting,
            [&](auto& map) {
                std::array<bool, types::kMaxAudioEffectFields> seen{};
                std::string_view key;
                for (;;) {
                    const int k = map.next(key);
                    if (k < 0) return false;
                    if (k == 0) break;
                    std::size_t i = 0;
                    while (i < spec.field_count && spec.fields[i] != key) ++i;
                    if (i == spec.field_count) {
                        if (!map.skip()) return false;
                        continue;
                    }
                    if (seen[i]) return r.fail(Error::duplicate_field(spec.fields[i]));
                    seen[i] = true;
                    if (!map.value() || !r.read_f64(out.values[i])) return false;
                }
                for (std::size_t i = 0; i < spec.field_count; ++i) {
                    if (!seen[i]) return r.fail(Error::missing_field(spec.fields[i]));
                }
                return true;
            },
            [&](auto& seq) {
                for (std::size_t i = 0; i < spec.field_count; ++i) {
                    const int k = seq.next();
                    if (k < 0) return false;
                    if (k == 0) {
                        return r.fail(Error::invalid_length(
                            i, detail::struct_length_expectation(spec.variant, spec.field_count)));
                    }
                    if (!r.read_f64(out.values[i])) return false;
                }
                return true;
            });
    }
};

template <>
struct Codec<types::AudioEffect> : Record<types::AudioEffect, "AudioEffect"> {
    using E = types::AudioEffect;
    static constexpr auto fields =
        std::tuple{field<"id">(&E::id), field<"enabled">(&E::enabled), field<"params">(&E::params)};
};

}  // namespace tavik::json

// Compiled once, in audio_effect.cpp.
TAVIK_JSON_EXTERN(tavik::types::AudioEffect);
