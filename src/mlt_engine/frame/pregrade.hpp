#pragma once
// The pregrade picture for HSL mask keying: the program before any grading.
// Its timeline is a copy of the sequence under an id of its own (name-based
// on the sequence's id), with every clip's colour operations reset and its
// video effects removed, so its MLT graph lives beside the graded one in
// the frame session. The key of the pregrade graph that is alive is kept so
// it can be released when the pregrade view ends.
//
//   auto frame = co_await render_mlt_frame_prepared(app, id, t, false, &pregrade_input);
//   note_live_pregrade_graph(pregrade_sequence_id(id));
//   release_live_pregrade_graph(app);   // later: drops that graph

#include <optional>
#include <utility>
#include <vector>

#include "mlt_engine/frame/frame_input.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::mlt_engine::session {
class MltFrameSessionManager;
}

namespace tavik::commands::mlt_frame::pregrade {

// The 27-byte name of the pregrade id.
inline constexpr std::string_view kPregradeName = "tavik.hsl-mask-key.pregrade";

// The version-5 UUID of kPregradeName in the namespace of `sequence_id`.
utils::Uuid pregrade_sequence_id(const utils::Uuid& sequence_id);

// Media clips, adjustment layers and nested clips lose their grade and
// effects; text, caption and colour-matte clips stay as they are.
void strip_grades(types::Sequence& sequence);

// The stripped copy under the pregrade id, and the list to render it with:
// the target's entry becomes the stripped copy, every other entry is
// stripped under its own id (so nested sequences render ungraded too).
std::pair<types::Sequence, std::vector<types::Sequence>> pregrade_sequences(
    const types::Sequence& sequence, const std::vector<types::Sequence>& sequences);

// The input transform of pregrade renders: the pregrade sequences, and no
// warp-stabiliser reconciliation (the copies are not the project's).
MltFrameInput pregrade_input(MltFrameInput input);

// Records the pregrade graph the frame session now holds (the previous key
// is replaced, not released).
void note_live_pregrade_graph(const utils::Uuid& id);
// The recorded key, if any.
std::optional<utils::Uuid> live_pregrade_graph();

// Forgets the recorded key and drops its graph from the frame session; a
// failure is only logged.
void release_live_pregrade_graph(platform::AppHandle* app);
void release_live_pregrade_graph_in(const mlt_engine::session::MltFrameSessionManager& frames);

}  // namespace tavik::commands::mlt_frame::pregrade
