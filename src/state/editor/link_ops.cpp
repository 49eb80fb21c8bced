#include "state/editor/link_ops.hpp"

#include <utility>

#include "state/editor/clip_lookup.hpp"

namespace tavik::state::editor {

namespace {

namespace edit = commands::edit;
using types::clip::Clip;

Clip* media_clip(types::Sequence& sequence, const utils::Uuid& id) {
    const auto at = find_clip(sequence, id);
    return at ? sequence.tracks[at->track].clips[at->clip].get_if<Clip>() : nullptr;
}

// The partner that `clip` and it name each other, if any: the one link an
// undo can put back exactly with `LinkClips`.
std::optional<utils::Uuid> mutual_partner(types::Sequence& sequence, const Clip& clip) {
    if (!clip.is_linked || !clip.linked_clip_id) return std::nullopt;
    const Clip* partner = media_clip(sequence, *clip.linked_clip_id);
    if (partner == nullptr || !partner->is_linked || partner->linked_clip_id != clip.id) return std::nullopt;
    return partner->id;
}

void unlink(Clip& clip) {
    clip.linked_clip_id.reset();
    clip.is_linked = false;
}

EditOutcome link_clips(types::Sequence& sequence, const edit::LinkClips& cmd) {
    const auto video_at = find_clip(sequence, cmd.video_clip_id);
    if (!video_at) return rejected("Video clip not found: " + cmd.video_clip_id.to_string());
    const auto audio_at = find_clip(sequence, cmd.audio_clip_id);
    if (!audio_at) return rejected("Audio clip not found: " + cmd.audio_clip_id.to_string());
    Clip* video = sequence.tracks[video_at->track].clips[video_at->clip].get_if<Clip>();
    Clip* audio = sequence.tracks[audio_at->track].clips[audio_at->clip].get_if<Clip>();
    if (video == nullptr || audio == nullptr) return rejected("Only media clips can be linked");

    // Unlinking both sides undoes the new link; a pair either side formed
    // before is linked again after that, so the undo gives it back.
    const auto video_before = mutual_partner(sequence, *video);
    const auto audio_before = mutual_partner(sequence, *audio);

    video->linked_clip_id = audio->id;
    video->is_linked = true;
    audio->linked_clip_id = video->id;
    audio->is_linked = true;

    InverseList inverse;
    inverse.emplace_back(edit::UnlinkClip{cmd.video_clip_id});
    inverse.emplace_back(edit::UnlinkClip{cmd.audio_clip_id});
    if (video_before) inverse.emplace_back(edit::LinkClips{cmd.video_clip_id, *video_before});
    if (audio_before && *audio_before != cmd.video_clip_id) {
        inverse.emplace_back(edit::LinkClips{cmd.audio_clip_id, *audio_before});
    }
    return inverse;
}

EditOutcome unlink_clip(types::Sequence& sequence, const edit::UnlinkClip& cmd) {
    const auto at = find_clip(sequence, cmd.clip_id);
    if (!at) return rejected(clip_not_found(cmd.clip_id));
    Clip* clip = sequence.tracks[at->track].clips[at->clip].get_if<Clip>();
    if (clip == nullptr || !clip->linked_clip_id) return InverseList{};

    const utils::Uuid partner_id = *clip->linked_clip_id;
    unlink(*clip);
    // The partner is unlinked only while it names this clip: a clip whose
    // link points elsewhere belongs to another pair, which stays whole.
    Clip* partner = media_clip(sequence, partner_id);
    const bool mutual = partner != nullptr && partner->linked_clip_id == cmd.clip_id;
    if (mutual) unlink(*partner);
    // A one-sided or dangling link cannot be made again with `LinkClips`
    // (which links both sides); its undo leaves the clip unlinked.
    if (!mutual) return InverseList{};
    InverseList inverse;
    inverse.emplace_back(edit::LinkClips{cmd.clip_id, partner_id});
    return inverse;
}

}  // namespace

EditOutcome dispatch_linking(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<edit::LinkClips>(&command)) return link_clips(sequence, *c);
    if (const auto* c = std::get_if<edit::UnlinkClip>(&command)) return unlink_clip(sequence, *c);
    return std::unexpected(TavikError::internal("unexpected command in dispatch_linking"));
}

}  // namespace tavik::state::editor
