#pragma once
// Nested sequences flattened into their parent's track: their media clips
// re-timed into the nested clip's window, recursively, never entering a
// sequence from inside itself.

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

// Appends the media clips of sequence `id`, re-timed into `window`. An
// unknown sequence or a cycle skips the branch with a warning.
void flatten_into(const utils::Uuid& id, const Window& window, std::span<const types::Sequence> sequences,
                  std::set<utils::Uuid>& visited, std::vector<types::clip::Clip>& out);

}  // namespace tavik::state::compiler_flatten
