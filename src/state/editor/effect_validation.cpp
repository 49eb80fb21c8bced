#include "state/editor/effect_validation.hpp"

#include <optional>
#include <vector>

#include "state/editor/audio_effect_validation.hpp"
#include "state/editor/clip_lookup.hpp"

namespace tavik::state::editor::effect_validation {

namespace {

namespace edit = commands::edit;

struct Target {
    const utils::Uuid* clip_id = nullptr;
    const utils::Uuid* effect_id = nullptr;  // none for a restore
};

std::optional<Target> checked_target(const EditCommand& command) {
    if (const auto* k = std::get_if<edit::RestoreVideoEffect>(&command)) return Target{&k->clip_id, nullptr};
    if (const auto* k = std::get_if<edit::UpdateVideoEffect>(&command)) return Target{&k->clip_id, &k->effect_id};
    // Switching an effect off never needs it to compile.
    if (const auto* k = std::get_if<edit::SetVideoEffectEnabled>(&command); k && k->enabled) {
        return Target{&k->clip_id, &k->effect_id};
    }
    if (const auto* k = std::get_if<edit::SetVideoEffectRange>(&command)) return Target{&k->clip_id, &k->effect_id};
    if (const auto* k = std::get_if<edit::SetVideoEffectParamAnimation>(&command)) {
        return Target{&k->clip_id, &k->effect_id};
    }
    return std::nullopt;
}

// The effect list of the clip kinds that are checked.
const std::vector<types::VideoEffect>* checked_effects(const types::clip::ClipItem& item) {
    if (const auto* media = item.get_if<types::clip::Clip>()) return &media->effects;
    if (const auto* layer = item.get_if<types::clip::AdjustmentLayerClip>()) return &layer->effects;
    return nullptr;
}

// The effect as the command would leave it.
types::VideoEffect candidate_of(const EditCommand& command, const types::VideoEffect* current) {
    if (const auto* k = std::get_if<edit::RestoreVideoEffect>(&command)) return k->effect;
    types::VideoEffect effect = *current;
    if (const auto* update = std::get_if<edit::UpdateVideoEffect>(&command)) {
        effect.params = update->params;
    } else if (const auto* range = std::get_if<edit::SetVideoEffectRange>(&command)) {
        effect.range = range->range;
    } else if (const auto* animate = std::get_if<edit::SetVideoEffectParamAnimation>(&command)) {
        if (animate->animation) {
            effect.animations[animate->param_name] = *animate->animation;
        } else {
            effect.animations.erase(animate->param_name);
        }
    }
    return effect;
}

}  // namespace

std::expected<void, TavikError> validate(const types::Sequence& sequence, const EditCommand& command,
                                         const EffectCompileChecks& checks) {
    if (auto audio = audio_effect_validation::validate(sequence, command, checks); !audio) return audio;
    const auto target = checked_target(command);
    if (!target) return {};
    const auto at = find_clip(sequence, *target->clip_id);
    if (!at) return rejected(clip_not_found(*target->clip_id));
    const types::clip::ClipItem& clip = sequence.tracks[at->track].clips[at->clip];
    const auto* effects = checked_effects(clip);
    if (effects == nullptr) return {};

    const types::VideoEffect* current = nullptr;
    if (target->effect_id != nullptr) {
        for (const auto& effect : *effects) {
            if (effect.id == *target->effect_id) {
                current = &effect;
                break;
            }
        }
        if (current == nullptr) return rejected("Video effect not found");
    }
    const types::VideoEffect candidate = candidate_of(command, current);
    if (auto checked = checks.video_effect(candidate, clip, sequence.fps); !checked) {
        return rejected(std::move(checked.error()));
    }
    return {};
}

}  // namespace tavik::state::editor::effect_validation
