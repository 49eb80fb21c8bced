#include "state/editor/audio_effect_validation.hpp"

#include <optional>

#include "state/editor/clip_lookup.hpp"

namespace tavik::state::editor::audio_effect_validation {

namespace {

namespace edit = commands::edit;

const types::AudioEffect* find_effect(const types::clip::Clip& clip, const utils::Uuid& effect_id) {
    for (const auto& effect : clip.audio_effects) {
        if (effect.id == effect_id) return &effect;
    }
    return nullptr;
}

// The clip id and, for edits of an existing effect, its id.
struct Target {
    const utils::Uuid* clip_id = nullptr;
    const utils::Uuid* effect_id = nullptr;
};

std::optional<Target> checked_target(const EditCommand& command) {
    if (const auto* k = std::get_if<edit::UpdateAudioEffect>(&command)) return Target{&k->clip_id, &k->effect_id};
    if (const auto* k = std::get_if<edit::SetAudioEffectEnabled>(&command); k && k->enabled) {
        return Target{&k->clip_id, &k->effect_id};
    }
    if (const auto* k = std::get_if<edit::RestoreAudioEffect>(&command)) return Target{&k->clip_id, nullptr};
    return std::nullopt;
}

}  // namespace

std::expected<void, TavikError> validate(const types::Sequence& sequence, const EditCommand& command,
                                         const EffectCompileChecks& checks) {
    const auto target = checked_target(command);
    if (!target) return {};
    const auto at = find_clip(sequence, *target->clip_id);
    if (!at) return rejected(clip_not_found(*target->clip_id));
    const auto* clip = sequence.tracks[at->track].clips[at->clip].get_if<types::clip::Clip>();
    if (clip == nullptr) return {};

    types::AudioEffect candidate;
    if (const auto* restore = std::get_if<edit::RestoreAudioEffect>(&command)) {
        candidate = restore->effect;
    } else {
        const auto* current = find_effect(*clip, *target->effect_id);
        if (current == nullptr) return rejected("Audio effect not found");
        candidate = *current;
        if (const auto* update = std::get_if<edit::UpdateAudioEffect>(&command)) candidate.params = update->params;
    }
    if (auto checked = checks.audio_effect(candidate, clip->id); !checked) return rejected(std::move(checked.error()));
    return {};
}

}  // namespace tavik::state::editor::audio_effect_validation
