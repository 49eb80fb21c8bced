#include "types/export/snapshot.hpp"

namespace tavik::types::export_ {

Result<SequenceSnapshot> SequenceSnapshot::take(std::span<const Sequence> sequences,
                                                std::span<const MediaItem> media_items,
                                                const utils::Uuid& sequence_id,
                                                std::optional<double> in_point_secs,
                                                std::optional<double> out_point_secs) {
    for (const Sequence& sequence : sequences) {
        if (sequence.id != sequence_id) continue;
        return SequenceSnapshot{
            .sequence = sequence,
            .sequences = {sequences.begin(), sequences.end()},
            .media_items = {media_items.begin(), media_items.end()},
            .in_point_secs = in_point_secs,
            .out_point_secs = out_point_secs,
        };
    }
    return std::unexpected(TavikError::internal("Sequence not found"));
}

}  // namespace tavik::types::export_
