#pragma once
// A frozen copy of what a render job works on: the sequence, every sequence
// of the project (nested clips resolve against them) and every media item,
// so that the user can go on editing while the job runs.

#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::export_ {

struct SequenceSnapshot {
    Sequence sequence;
    std::vector<Sequence> sequences;  // the rendered one included, project order
    std::vector<MediaItem> media_items;
    std::optional<double> in_point_secs;
    std::optional<double> out_point_secs;

    // Copies once the project's `sequences` and `media_items` (which the
    // caller reads under the project's read lock) when one of the sequences
    // has `sequence_id`; else Internal "Sequence not found".
    static Result<SequenceSnapshot> take(std::span<const Sequence> sequences,
                                         std::span<const MediaItem> media_items,
                                         const utils::Uuid& sequence_id,
                                         std::optional<double> in_point_secs,
                                         std::optional<double> out_point_secs);
};

}  // namespace tavik::types::export_
