// The audio operations reader: the `audio` block of clips and presets.
#include <utility>

#include "taviklang/parser/audio_members.hpp"
#include "taviklang/parser/blocks.hpp"
#include "taviklang/parser/keyframes.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/walk.hpp"

namespace taviklang::parser {
namespace {

using error::TavikError;
using read_into::Status;

template <class T>
BuildResult<T> read_settings(const ParseNode& block) {
    T settings{};
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property) continue;
        for (const auto& field : AudioEffectInfo<T>::fields) {
            if (field.key != property->key) continue;
            if (auto status = read_into::number(settings.*field.field, property->value); !status) {
                return std::unexpected(std::move(status.error()));
            }
        }
    }
    return settings;
}

BuildResult<ast::AudioCrossfade> read_crossfade(const ParseNode& block) {
    ast::AudioCrossfade crossfade{ast::Duration::from_rational(1, 1), std::nullopt};
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property) continue;
        if (property->key == "duration") {
            auto duration = get_duration(property->value);
            if (!duration) return std::unexpected(std::move(duration.error()));
            crossfade.duration = *duration;
        } else if (property->key == "curve") {
            const std::string word = get_ident_or_string(property->value);
            crossfade.curve = word == "exponential"   ? ast::CrossfadeCurve::Exponential
                              : word == "logarithmic" ? ast::CrossfadeCurve::Logarithmic
                              : word == "equal_power" ? ast::CrossfadeCurve::EqualPower
                                                      : ast::CrossfadeCurve::Linear;
        }
    }
    return crossfade;
}

Status read_audio_property(ast::AudioOps& ops, const Property& property) {
    const std::string_view key = property.key;
    const ParseNode& v = property.value;
    auto fixed = [&](std::optional<ast::AnimatableValue<double>>& slot) -> Status {
        auto value = get_number_as_f64(v);
        if (!value) return std::unexpected(std::move(value.error()));
        slot = ast::AnimatableValue<double>::fixed(*value);
        return {};
    };
    if (key == "volume") return fixed(ops.volume);
    if (key == "pan") return fixed(ops.pan);
    if (key == "pitch") return fixed(ops.pitch);
    if (key == "fade_in") return read_into::duration(ops.fade_in, v);
    if (key == "fade_out") return read_into::duration(ops.fade_out, v);
    if (key == "mute") {
        ops.mute = get_bool(v);
        return {};
    }
    if (key == "channel") return read_into::whole(ops.channel, v);
    if (key == "channel_map") return read_into::word(ops.channel_map, v);
    return {};
}

}  // namespace

BuildResult<ast::LoudnessOps> parse_loudness_ops(const ParseNode& node) { return read_settings<ast::LoudnessOps>(node); }

BuildResult<ast::AudioOps> parse_audio_ops(const ParseNode& node) {
    ast::AudioOps ops;
    for (const ParseNode item : body_items(node)) {
        Status status;
        bool effect = false;
        for_each_audio_effect([&](auto info) {
            using Info = decltype(info);
            if (effect || item.rule() != Info::rule) return;
            effect = true;
            auto settings = read_settings<typename Info::T>(item);
            if (!settings) {
                status = std::unexpected(std::move(settings.error()));
                return;
            }
            ops.*Info::slot = *settings;
            ops.effects_chain.push_back(ast::AudioEffect{std::move(*settings)});
        });
        if (effect) {
            if (!status) return std::unexpected(std::move(status.error()));
            continue;
        }
        switch (item.rule()) {
            case Rule::crossfade_block: status = read_into::store(ops.crossfade, read_crossfade(item)); break;
            case Rule::volume_block: status = read_into::store(ops.volume, parse_scalar_block(item, 1.0)); break;
            case Rule::pan_block: status = read_into::store(ops.pan, parse_scalar_block(item, 0.0)); break;
            case Rule::pitch_block: status = read_into::store(ops.pitch, parse_scalar_block(item, 0.0)); break;
            case Rule::property: status = read_audio_property(ops, *as_property(item)); break;
            default: break;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return ops;
}

// A clip's `audio` block adds to what its `volume:` and `mute:` lines set.
void merge_audio(ast::AudioOps& into, ast::AudioOps&& block) {
    auto take = [](auto& to, auto& from) {
        if (from) to = std::move(from);
    };
    take(into.volume, block.volume);
    take(into.fade_in, block.fade_in);
    take(into.fade_out, block.fade_out);
    take(into.eq, block.eq);
    take(into.crossfade, block.crossfade);
    take(into.compressor, block.compressor);
    take(into.denoise, block.denoise);
    take(into.limiter, block.limiter);
    take(into.gate, block.gate);
    take(into.reverb, block.reverb);
    take(into.parametric_eq, block.parametric_eq);
    take(into.de_esser, block.de_esser);
    take(into.loudness, block.loudness);
    take(into.pan, block.pan);
    take(into.pitch, block.pitch);
    take(into.channel, block.channel);
    take(into.channel_map, block.channel_map);
    into.mute = into.mute || block.mute;
    into.effects_chain.insert(into.effects_chain.end(), std::make_move_iterator(block.effects_chain.begin()),
                              std::make_move_iterator(block.effects_chain.end()));
}

}  // namespace taviklang::parser
