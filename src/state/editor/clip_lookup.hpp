#pragma once
// Finding clips and tracks of a sequence by id. Tracks are scanned in their
// stored order and each track's clips in order; the first match wins.

#include <cstddef>
#include <optional>
#include <string>

#include "types/sequence.hpp"

namespace tavik::state::editor {

struct ClipPosition {
    std::size_t track = 0;
    std::size_t clip = 0;
};

std::optional<ClipPosition> find_clip(const types::Sequence& sequence, const utils::Uuid& clip_id);
std::optional<std::size_t> find_track(const types::Sequence& sequence, const utils::Uuid& track_id);

// "Clip not found: {id}" and "Track not found: {id}", ids hyphenated lower-case.
std::string clip_not_found(const utils::Uuid& clip_id);
std::string track_not_found(const utils::Uuid& track_id);

}  // namespace tavik::state::editor
