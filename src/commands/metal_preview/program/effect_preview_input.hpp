#pragma once
// The effect browser's picture of an effect not yet applied: the captured
// render input with the effect added to a copy of the sequence, exactly as
// the "add video effect" edit would add it (a colour or crop kind folds
// into the clip's grade or transform), under an id of its own so its graph
// lives beside the sequence's own in the frame session and nothing of the
// project changes. The graph is held while renders of it are in flight and
// dropped after the last one.
//
//   auto input = with_effect_on_clip(std::move(captured), {clip_id, "GaussianBlur"});
//   hold_effect_preview_graph(input->sequence.id);
//   ... render ...
//   release_effect_preview_graph(frames, input->sequence.id);

#include <string>

#include "base/error.hpp"
#include "mlt_engine/frame/frame_input.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {
class MltFrameSessionManager;
}

namespace tavik::commands::metal_preview::program::effect_preview {

struct EffectOnClip {
    utils::Uuid clip_id;
    // A kind of the effect table ("GaussianBlur").
    std::string effect_type;
};

// Name-based on the sequence, the clip and the kind: two previews of the
// same effect on the same project version share a graph, any other two do
// not.
utils::Uuid effect_preview_sequence_id(const utils::Uuid& sequence_id, const EffectOnClip& effect);

// The input with the effect added to its sequence's copy (also its entry in
// the sequence list) under the preview id, and no stabiliser reconciliation
// (the copy is not the project's). The edit's refusal ("Clip not found",
// "Unknown video effect type: …") is answered unchanged.
Result<mlt_frame::MltFrameInput> with_effect_on_clip(mlt_frame::MltFrameInput input, const EffectOnClip& effect);

// Counts a render of the preview graph `id` in flight.
void hold_effect_preview_graph(const utils::Uuid& id);
// Ends one; the last drops the graph from the frame session (a failure is
// only logged). Blocking: the session's worker answers the drop.
void release_effect_preview_graph(const mlt_engine::session::MltFrameSessionManager* frames, const utils::Uuid& id);
// Renders of `id` in flight.
int effect_preview_graph_holds(const utils::Uuid& id);

}  // namespace tavik::commands::metal_preview::program::effect_preview
