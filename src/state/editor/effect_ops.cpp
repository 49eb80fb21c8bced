#include "state/editor/effect_ops.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/keyframe_ops.hpp"
#include "state/editor/media_effect_support.hpp"
#include "state/editor/speed_source.hpp"
#include "state/editor/video_ops_absorb.hpp"

namespace tavik::state::editor {

namespace {

namespace ed = commands::edit;
using types::AudioEffect;
using types::Mask;
using types::VideoEffect;
using types::clip::AdjustmentLayerClip;
using types::clip::Clip;
using types::clip::ClipItem;

constexpr double kMinRemixSpeed = 0.01;
constexpr double kMaxRemixSpeed = 100;

std::optional<Found> find_item(types::Sequence& sequence, const utils::Uuid& clip_id) {
    const auto at = find_clip(sequence, clip_id);
    if (!at) return std::nullopt;
    auto& track = sequence.tracks[at->track];
    return Found{&track.clips[at->clip], &track};
}

// The lanes of the kinds that carry them; null for the others.
std::vector<VideoEffect>* video_effects(ClipItem& item) {
    if (auto* m = item.get_if<Clip>()) return &m->effects;
    if (auto* a = item.get_if<AdjustmentLayerClip>()) return &a->effects;
    return nullptr;
}

types::ColorOps* color_ops(ClipItem& item) {
    if (auto* m = item.get_if<Clip>()) return &m->color_ops;
    if (auto* a = item.get_if<AdjustmentLayerClip>()) return &a->color_ops;
    return nullptr;
}

template <class T>
auto find_by_id(std::vector<T>& items, const utils::Uuid& id) {
    return std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
}

template <class T>
std::size_t position_of(const std::vector<T>& items, typename std::vector<T>::iterator it) {
    return static_cast<std::size_t>(std::distance(items.begin(), typename std::vector<T>::const_iterator(it)));
}

bool is_clip_control(const types::VideoEffectParams& params) {
    return std::holds_alternative<types::effect_kind::BrightnessContrast>(params) ||
           std::holds_alternative<types::effect_kind::ColorBalance>(params) ||
           std::holds_alternative<types::effect_kind::HueSaturation>(params) ||
           std::holds_alternative<types::effect_kind::Crop>(params) ||
           std::holds_alternative<types::effect_kind::LumetriColor>(params);
}

// ---- colour grade and video effects -----------------------------------------

EditOutcome set_color_ops(types::Sequence& sequence, const ed::SetClipColorOps& cmd) {
    auto found = find_item(sequence, cmd.clip_id);
    if (!found) return refuse(clip_not_found(cmd.clip_id));
    auto* grade = color_ops(*found->item);
    if (grade == nullptr) return refuse("This clip type does not support color correction");
    ed::SetClipColorOps inverse{cmd.clip_id, std::exchange(*grade, cmd.color_ops)};
    return one(std::move(inverse));
}

EditOutcome add_video_effect(types::Sequence& sequence, const ed::AddVideoEffect& cmd) {
    auto effect = VideoEffect::new_default(cmd.effect_type);
    if (!effect) return refuse("Unknown video effect type: " + cmd.effect_type);
    if (cmd.effect_id) effect->id = *cmd.effect_id;
    auto found = find_item(sequence, cmd.clip_id);
    if (!found) return refuse("Clip not found");
    if (found->track->track_type != types::TrackType::Video) {
        return refuse("Cannot add video effects to non-video tracks");
    }

    ClipItem& item = *found->item;
    if (auto* grade = color_ops(item)) {
        types::ColorOps old = *grade;
        if (absorb_color_effect(effect->params, *grade)) {
            return one(ed::SetClipColorOps{cmd.clip_id, std::move(old)});
        }
    }
    if (auto* media = item.get_if<Clip>()) {
        types::SpatialOps old = media->spatial;
        if (absorb_spatial_effect(effect->params, media->spatial)) {
            return one(ed::SetClipSpatial{cmd.clip_id, std::move(old)});
        }
    } else if (item.get_if<AdjustmentLayerClip>() != nullptr) {
        if (is_clip_control(effect->params)) {
            return refuse("Video effect type is not supported on adjustment layers: " + cmd.effect_type);
        }
    }
    auto* effects = video_effects(item);
    if (effects == nullptr) return refuse("Cannot add video effects to this clip type");
    if (auto lane = reject_params_that_cannot_live_in_effect_lane(effect->params); !lane) {
        return std::unexpected(std::move(lane.error()));
    }
    const utils::Uuid id = effect->id;
    effects->push_back(std::move(*effect));
    return one(ed::RemoveVideoEffect{cmd.clip_id, id});
}

// A command on one existing video effect: the clip, its lane and the effect
// are checked in that order before `change` runs.
template <class Change>
EditOutcome on_video_effect(types::Sequence& sequence, const utils::Uuid& clip_id, const utils::Uuid& effect_id,
                            Change&& change) {
    auto found = find_item(sequence, clip_id);
    if (!found) return refuse("Clip not found");
    auto* effects = video_effects(*found->item);
    if (effects == nullptr) return refuse("This clip type has no video effects");
    const auto it = find_by_id(*effects, effect_id);
    if (it == effects->end()) return refuse("Video effect not found");
    return change(*effects, it);
}

using VideoEffects = std::vector<VideoEffect>;
using VideoEffectAt = VideoEffects::iterator;

EditOutcome remove_video_effect(types::Sequence& sequence, const ed::RemoveVideoEffect& cmd) {
    return on_video_effect(sequence, cmd.clip_id, cmd.effect_id, [&](VideoEffects& effects, VideoEffectAt it) {
        ed::RestoreVideoEffect inverse{cmd.clip_id, std::move(*it), ed::Index{position_of(effects, it)}};
        effects.erase(it);
        return EditOutcome(one(std::move(inverse)));
    });
}

EditOutcome restore_video_effect(types::Sequence& sequence, const ed::RestoreVideoEffect& cmd) {
    auto found = find_item(sequence, cmd.clip_id);
    if (!found) return refuse("Clip not found");
    auto* effects = video_effects(*found->item);
    if (effects == nullptr) return refuse("This clip type has no video effects");
    insert_at(*effects, cmd.index.value, cmd.effect);
    return one(ed::RemoveVideoEffect{cmd.clip_id, cmd.effect.id});
}

EditOutcome update_video_effect(types::Sequence& sequence, const ed::UpdateVideoEffect& cmd) {
    return on_video_effect(sequence, cmd.clip_id, cmd.effect_id, [&](VideoEffects&, VideoEffectAt it) -> EditOutcome {
        if (auto lane = reject_params_that_cannot_live_in_effect_lane(cmd.params); !lane) {
            return std::unexpected(std::move(lane.error()));
        }
        return one(ed::UpdateVideoEffect{cmd.clip_id, cmd.effect_id, std::exchange(it->params, cmd.params)});
    });
}

EditOutcome set_video_effect_enabled(types::Sequence& sequence, const ed::SetVideoEffectEnabled& cmd) {
    return on_video_effect(sequence, cmd.clip_id, cmd.effect_id, [&](VideoEffects&, VideoEffectAt it) {
        return EditOutcome(
            one(ed::SetVideoEffectEnabled{cmd.clip_id, cmd.effect_id, std::exchange(it->enabled, cmd.enabled)}));
    });
}

EditOutcome set_video_effect_range(types::Sequence& sequence, const ed::SetVideoEffectRange& cmd) {
    return on_video_effect(sequence, cmd.clip_id, cmd.effect_id, [&](VideoEffects&, VideoEffectAt it) {
        return EditOutcome(
            one(ed::SetVideoEffectRange{cmd.clip_id, cmd.effect_id, std::exchange(it->range, cmd.range)}));
    });
}

EditOutcome set_param_animation(types::Sequence& sequence, const ed::SetVideoEffectParamAnimation& cmd) {
    return on_video_effect(sequence, cmd.clip_id, cmd.effect_id, [&](VideoEffects&, VideoEffectAt it) {
        auto& animations = it->animations;
        std::optional<types::AnimatableValue<double>> old;
        if (auto entry = animations.find(cmd.param_name); entry != animations.end()) {
            old = std::move(entry->second);
            animations.erase(entry);
        }
        if (cmd.animation) animations.insert_or_assign(cmd.param_name, *cmd.animation);
        return EditOutcome(
            one(ed::SetVideoEffectParamAnimation{cmd.clip_id, cmd.effect_id, cmd.param_name, std::move(old)}));
    });
}

// ---- masks --------------------------------------------------------------------

EditOutcome add_mask(types::Sequence& sequence, const ed::AddMask& cmd) {
    auto found = find_item(sequence, cmd.clip_id);
    if (!found) return refuse("Clip not found");
    auto* media = found->item->get_if<Clip>();
    if (media == nullptr) return refuse("Masks can only be added to media clips");
    Mask mask;
    mask.id = cmd.mask_id.value_or(utils::Uuid::v4());
    mask.shape = cmd.shape;
    mask.params = types::MaskParams{0, 0, 1.0, false, types::MaskBlendMode::Add};
    const utils::Uuid id = mask.id;
    media->masks.push_back(std::move(mask));
    return one(ed::RemoveMask{cmd.clip_id, id});
}

using Masks = std::vector<Mask>;
using MaskAt = Masks::iterator;

template <class Change>
EditOutcome on_mask(types::Sequence& sequence, const utils::Uuid& clip_id, const utils::Uuid& mask_id,
                    Change&& change) {
    auto found = find_item(sequence, clip_id);
    if (!found) return refuse("Clip not found");
    auto* media = found->item->get_if<Clip>();
    if (media == nullptr) return refuse("This clip type has no masks");
    const auto it = find_by_id(media->masks, mask_id);
    if (it == media->masks.end()) return refuse("Mask not found");
    return EditOutcome(one(change(media->masks, it)));
}

EditOutcome restore_mask(types::Sequence& sequence, const ed::RestoreMask& cmd) {
    auto found = find_item(sequence, cmd.clip_id);
    if (!found) return refuse("Clip not found");
    auto* media = found->item->get_if<Clip>();
    if (media == nullptr) return refuse("Masks can only be restored to media clips");
    const Mask& mask = *cmd.mask;
    if (find_by_id(media->masks, mask.id) != media->masks.end()) {
        return refuse("Mask already exists: " + mask.id.to_string());
    }
    if (cmd.index.value > media->masks.size()) {
        return refuse("Cannot restore mask at index " + std::to_string(cmd.index.value) + "; mask count is " +
                      std::to_string(media->masks.size()));
    }
    insert_at(media->masks, cmd.index.value, mask);
    return one(ed::RemoveMask{cmd.clip_id, mask.id});
}

// ---- audio effects -------------------------------------------------------------

EditOutcome add_audio_effect(types::Sequence& sequence, const ed::AddAudioEffect& cmd) {
    auto effect = AudioEffect::new_default(cmd.effect_type);
    if (!effect) return refuse("Unknown audio effect type: " + cmd.effect_type);
    if (cmd.effect_id) effect->id = *cmd.effect_id;
    auto found = find_item(sequence, cmd.clip_id);
    if (!found) return refuse("Clip not found");
    if (auto track = require_audio_track(found->track->track_type); !track) {
        return std::unexpected(std::move(track.error()));
    }
    auto* media = found->item->get_if<Clip>();
    if (media == nullptr) return refuse("Only media clips support audio effects");
    const utils::Uuid id = effect->id;
    media->audio_effects.push_back(std::move(*effect));
    return one(ed::RemoveAudioEffect{cmd.clip_id, id});
}

using AudioEffects = std::vector<AudioEffect>;
using AudioEffectAt = AudioEffects::iterator;

template <class Change>
EditOutcome on_audio_effect(types::Sequence& sequence, const utils::Uuid& clip_id, const utils::Uuid& effect_id,
                            const char* kind_message, Change&& change) {
    auto found = find_item(sequence, clip_id);
    if (!found) return refuse("Clip not found");
    auto* media = found->item->get_if<Clip>();
    if (media == nullptr) return refuse(kind_message);
    const auto it = find_by_id(media->audio_effects, effect_id);
    if (it == media->audio_effects.end()) return refuse("Audio effect not found");
    return EditOutcome(one(change(media->audio_effects, it)));
}

EditOutcome restore_audio_effect(types::Sequence& sequence, const ed::RestoreAudioEffect& cmd) {
    auto found = find_item(sequence, cmd.clip_id);
    if (!found) return refuse("Clip not found");
    auto* media = found->item->get_if<Clip>();
    if (media == nullptr) return refuse("Only media clips support audio effects");
    auto& chain = media->audio_effects;
    if (find_by_id(chain, cmd.effect.id) != chain.end()) {
        return refuse("Audio effect already exists: " + cmd.effect.id.to_string());
    }
    if (cmd.index.value > chain.size()) {
        return refuse("Cannot restore audio effect at index " + std::to_string(cmd.index.value) +
                      "; chain length is " + std::to_string(chain.size()));
    }
    insert_at(chain, cmd.index.value, cmd.effect);
    return one(ed::RemoveAudioEffect{cmd.clip_id, cmd.effect.id});
}

// ---- audio source range and remix ------------------------------------------------

EditOutcome set_audio_source_range(types::Sequence& sequence, const ed::SetAudioSourceRange& cmd) {
    auto found = find_item(sequence, cmd.clip_id);
    if (!found) return refuse("Clip not found");
    auto* media = found->item->get_if<Clip>();
    if (media == nullptr) return refuse("Only media clips have audio source range");
    ed::SetAudioSourceRange inverse{cmd.clip_id, std::exchange(media->audio_source_in, cmd.audio_source_in),
                                    std::exchange(media->audio_source_out, cmd.audio_source_out)};
    return one(std::move(inverse));
}

double current_speed(const types::AnimatableValue<double>& speed) {
    if (const auto* s = std::get_if<types::Static<double>>(&speed)) return s->value;
    const auto& keys = std::get<types::Animated<double>>(speed).keyframes;
    return keys.empty() ? 1.0 : keys.front().value;
}

EditOutcome set_audio_remix(types::Sequence& sequence, const ed::SetAudioRemix& cmd) {
    if (!(cmd.target_duration > 0)) return refuse("Target duration must be positive");
    auto found = find_item(sequence, cmd.clip_id);
    if (!found) return refuse("Clip not found");
    auto* media = found->item->get_if<Clip>();
    if (media == nullptr) return refuse("Only media clips support audio remix");
    if (cmd.method == "Remix") {
        return refuse(
            "Audio Remix (segment-based) is a v2 feature. Use method=\"Stretch\" for time-stretch fallback.");
    }
    if (cmd.method != "Stretch") return refuse("Unknown remix method: " + cmd.method);
    // Undo removes the stretched clip and restores the saved one; both are
    // refused on a locked track, so the stretch is refused there too rather
    // than leaving an edit that cannot be undone.
    if (found->track->is_locked) return refuse("track_locked: Cannot retime a clip on a locked track");

    ClipItem saved = *found->item;
    const double duration = media->duration().to_seconds();
    const double speed =
        std::clamp(duration * current_speed(media->speed) / cmd.target_duration, kMinRemixSpeed, kMaxRemixSpeed);
    media->speed = types::Static<double>{speed};
    media->source_speed_points.reset();
    media->timeline_out = media->timeline_in + round_to_ticks(cmd.target_duration);

    InverseList inverse;
    inverse.push_back(ed::RemoveClips{{cmd.clip_id}, false});
    inverse.push_back(ed::RestoreClips{{std::move(saved)}});
    return inverse;
}

// ---- keyframes ----------------------------------------------------------------------

EditOutcome keyframes(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<ed::AddKeyframe>(&command)) {
        return run_keyframe_mutation(sequence, c->clip_id, c->property, keyframe_mutation::Add{c->time, c->value});
    }
    if (const auto* c = std::get_if<ed::RemoveKeyframe>(&command)) {
        return run_keyframe_mutation(sequence, c->clip_id, c->property, keyframe_mutation::Remove{c->time});
    }
    if (const auto* c = std::get_if<ed::MoveKeyframe>(&command)) {
        return run_keyframe_mutation(sequence, c->clip_id, c->property,
                                     keyframe_mutation::Move{c->old_time, c->new_time, c->new_value});
    }
    return set_keyframe_easing(sequence, std::get<ed::SetKeyframeEasing>(command));
}

}  // namespace

EditOutcome dispatch_effect(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<ed::SetClipColorOps>(&command)) return set_color_ops(sequence, *c);
    if (std::holds_alternative<ed::AddKeyframe>(command) || std::holds_alternative<ed::RemoveKeyframe>(command) ||
        std::holds_alternative<ed::MoveKeyframe>(command) || std::holds_alternative<ed::SetKeyframeEasing>(command)) {
        return keyframes(sequence, command);
    }
    if (const auto* c = std::get_if<ed::AddVideoEffect>(&command)) return add_video_effect(sequence, *c);
    if (const auto* c = std::get_if<ed::RemoveVideoEffect>(&command)) return remove_video_effect(sequence, *c);
    if (const auto* c = std::get_if<ed::RestoreVideoEffect>(&command)) return restore_video_effect(sequence, *c);
    if (const auto* c = std::get_if<ed::UpdateVideoEffect>(&command)) return update_video_effect(sequence, *c);
    if (const auto* c = std::get_if<ed::SetVideoEffectEnabled>(&command)) {
        return set_video_effect_enabled(sequence, *c);
    }
    if (const auto* c = std::get_if<ed::SetVideoEffectRange>(&command)) return set_video_effect_range(sequence, *c);
    if (const auto* c = std::get_if<ed::SetVideoEffectParamAnimation>(&command)) {
        return set_param_animation(sequence, *c);
    }
    if (const auto* c = std::get_if<ed::AddMask>(&command)) return add_mask(sequence, *c);
    if (const auto* c = std::get_if<ed::RemoveMask>(&command)) {
        return on_mask(sequence, c->clip_id, c->mask_id, [&](Masks& masks, MaskAt it) {
            ed::RestoreMask inverse{c->clip_id, std::move(*it), ed::Index{position_of(masks, it)}};
            masks.erase(it);
            return EditCommand(std::move(inverse));
        });
    }
    if (const auto* c = std::get_if<ed::RestoreMask>(&command)) return restore_mask(sequence, *c);
    if (const auto* c = std::get_if<ed::UpdateMaskPath>(&command)) {
        return on_mask(sequence, c->clip_id, c->mask_id, [&](Masks&, MaskAt it) {
            return EditCommand(ed::UpdateMaskPath{c->clip_id, c->mask_id, std::exchange(it->shape, c->shape)});
        });
    }
    if (const auto* c = std::get_if<ed::UpdateMaskParams>(&command)) {
        return on_mask(sequence, c->clip_id, c->mask_id, [&](Masks&, MaskAt it) {
            return EditCommand(ed::UpdateMaskParams{c->clip_id, c->mask_id, std::exchange(it->params, c->params)});
        });
    }
    if (const auto* c = std::get_if<ed::SetMaskPathKeyframes>(&command)) {
        return on_mask(sequence, c->clip_id, c->mask_id, [&](Masks&, MaskAt it) {
            return EditCommand(
                ed::SetMaskPathKeyframes{c->clip_id, c->mask_id, std::exchange(it->path_keyframes, c->keyframes)});
        });
    }
    if (const auto* c = std::get_if<ed::AddAudioEffect>(&command)) return add_audio_effect(sequence, *c);
    if (const auto* c = std::get_if<ed::RemoveAudioEffect>(&command)) {
        return on_audio_effect(sequence, c->clip_id, c->effect_id, "Only media clips have audio effects",
                               [&](AudioEffects& chain, AudioEffectAt it) {
                                   ed::RestoreAudioEffect inverse{c->clip_id, std::move(*it),
                                                                  ed::Index{position_of(chain, it)}};
                                   chain.erase(it);
                                   return EditCommand(std::move(inverse));
                               });
    }
    if (const auto* c = std::get_if<ed::UpdateAudioEffect>(&command)) {
        return on_audio_effect(sequence, c->clip_id, c->effect_id, "Only media clips have audio effects",
                               [&](AudioEffects&, AudioEffectAt it) {
                                   return EditCommand(ed::UpdateAudioEffect{c->clip_id, c->effect_id,
                                                                            std::exchange(it->params, c->params)});
                               });
    }
    if (const auto* c = std::get_if<ed::SetAudioEffectEnabled>(&command)) {
        return on_audio_effect(sequence, c->clip_id, c->effect_id, "This clip type has no audio effects",
                               [&](AudioEffects&, AudioEffectAt it) {
                                   return EditCommand(ed::SetAudioEffectEnabled{
                                       c->clip_id, c->effect_id, std::exchange(it->enabled, c->enabled)});
                               });
    }
    if (const auto* c = std::get_if<ed::RestoreAudioEffect>(&command)) return restore_audio_effect(sequence, *c);
    if (const auto* c = std::get_if<ed::SetAudioRemix>(&command)) return set_audio_remix(sequence, *c);
    if (const auto* c = std::get_if<ed::SetAudioSourceRange>(&command)) return set_audio_source_range(sequence, *c);
    return std::unexpected(TavikError::internal("unexpected command in dispatch_effect"));
}

}  // namespace tavik::state::editor
