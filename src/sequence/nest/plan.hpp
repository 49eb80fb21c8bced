#pragma once
// Nesting a selection of clips into a new sequence, in two steps: the plan
// is computed from the parent without changing it, then applied. The same
// parent, selection, name and child id always give the same plan: every id
// but the child sequence's is derived from it.
//
//   auto plan = build_nested_sequence(parent, clip_ids, name);
//   if (!plan) return plan.error();        // the parent is untouched
//   apply_nest_result(parent, *plan);
//   project.sequences.push_back(std::move(plan->sequence));

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "types/sequence.hpp"

namespace tavik::commands::nest_clips::plan {

struct NestResult {
    types::Sequence sequence;                       // the child, complete
    std::vector<utils::Uuid> nested_clip_ids;       // of nested_clips, same order
    std::vector<types::clip::NestedClip> nested_clips;
    // (track index, clip index) of every selected clip, descending.
    std::vector<std::pair<std::size_t, std::size_t>> removals;
};

// With a fresh random child id.
Result<NestResult> build_nested_sequence(const types::Sequence& parent, const std::vector<utils::Uuid>& clip_ids,
                                         std::string_view name);

// Refuses, in this order: a name blank after trimming, duplicate ids, an id
// on no track, a selected clip on a locked track, a nested clip that would
// cover an unselected clip on a receiving track.
Result<NestResult> build_nested_sequence_with_id(const types::Sequence& parent,
                                                 const std::vector<utils::Uuid>& clip_ids, std::string_view name,
                                                 const utils::Uuid& child_id);

// A nested clip of the child over [start, end) on the receiving track, its
// id derived from the child id and the track id.
types::clip::NestedClip nested_clip(const utils::Uuid& track_id, const utils::Uuid& child_id,
                                    const types::Time& start, const types::Time& end,
                                    const std::optional<utils::Uuid>& group_id);

// Removes the selected clips (in the plan's descending order) and puts each
// nested clip on its track, keeping the track sorted by start.
void apply_nest_result(types::Sequence& parent, const NestResult& plan);

}  // namespace tavik::commands::nest_clips::plan
