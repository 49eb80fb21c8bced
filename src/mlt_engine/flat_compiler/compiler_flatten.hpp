#pragma once
// Nested sequences flattened into their parent's track: their media clips
// re-timed into the nested clip's window, recursively, never entering a
// sequence from inside itself. Each clip keeps what the audio tracks it came
// through do to its sound (their mute and solo, and their volume), since the
// parent track it lands on knows nothing of them.

#include <optional>
#include <set>
#include <span>
#include <vector>

#include "types/clip/media.hpp"
#include "types/sequence.hpp"
#include "types/time.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::compiler_flatten {

// (start, end) in the parent's time; the nested sequence's zero is at start.
struct Window {
    types::Time start;
    types::Time end;
};

// The clip moved into the window and trimmed to it (source ranges trimmed by
// the same amounts times its speed); none when nothing of it is left.
std::optional<types::clip::Clip> remap_media_clip(const types::clip::Clip& clip, const Window& window);

// A clip of a nested sequence in its parent's time, with the sound of the
// nested audio tracks above it: silenced by a mute or by another track's solo
// there, and scaled by each track's volume, given on the parent's clock with
// the track's automation mode already applied.
struct FlatClip {
    types::clip::Clip clip;
    bool muted = false;
    std::vector<types::AnimatableValue<double>> volumes;
};

// Appends the media clips of sequence `id`, re-timed into `window`. An
// unknown sequence or a cycle skips the branch with a warning. `above` is the
// sound of the nested tracks already passed through on the way here.
void flatten_into(const utils::Uuid& id, const Window& window, std::span<const types::Sequence> sequences,
                  std::set<utils::Uuid>& visited, std::vector<FlatClip>& out, const FlatClip& above = {});

}  // namespace tavik::state::compiler_flatten
