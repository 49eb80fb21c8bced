#include "state/editor/replace_ops.hpp"

#include "state/editor/clip_lookup.hpp"

namespace tavik::state::editor {

namespace edit = commands::edit;

EditOutcome dispatch_replace(types::Sequence& sequence, const EditCommand& command) {
    const auto* cmd = std::get_if<edit::ReplaceClipMedia>(&command);
    if (cmd == nullptr) return rejected("dispatch_replace received a non-replace command");
    const auto at = find_clip(sequence, cmd->clip_id);
    if (!at) return rejected(clip_not_found(cmd->clip_id));
    auto* clip = sequence.tracks[at->track].clips[at->clip].get_if<types::clip::Clip>();
    if (clip == nullptr) return rejected("Replace is only supported on media clips");

    InverseList inverse;
    inverse.emplace_back(edit::ReplaceClipMedia{clip->id, clip->media_ref, clip->source_in});
    // The new media is not checked for length here; the edit transaction
    // bounds source ranges against the media before the editor runs.
    const types::Time length = clip->source_out - clip->source_in;
    clip->media_ref = cmd->media_ref;
    clip->source_speed_points.reset();
    clip->source_in = cmd->source_in;
    clip->source_out = cmd->source_in + length;
    return inverse;
}

}  // namespace tavik::state::editor
