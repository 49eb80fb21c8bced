#pragma once
// Ripple operations of the timeline: shifting a track from a time on,
// opening a gap for an insert, cutting a range out of several tracks and
// closing it, choosing the tracks a ripple drags along through linked clips,
// and splitting a media clip. Each works in place and returns the inverse
// commands; a refusal before the first change leaves everything untouched.

#include <optional>
#include <vector>

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Moves every clip of the track that starts at or after `at` (less the
// ripple tolerance) by `delta`. The lock is not checked.
EditOutcome apply_ripple_shift(std::vector<types::Track>& tracks, const utils::Uuid& track_id,
                               const types::Time& at, const types::Time& delta);

// Splits a media clip that straddles `at`, then shifts the track by `delta`.
EditOutcome open_insert_gap(types::Sequence& sequence, const utils::Uuid& track_id,
                            const types::Time& at, const types::Time& delta);

// Shifts absolute caption cues, then opens (delta > 0) or cuts and closes
// (delta <= 0) the range on each track in order.
EditOutcome ripple_tracks(types::Sequence& sequence, const std::vector<utils::Uuid>& track_ids,
                          const types::Time& at, const types::Time& delta);

// The unlocked tracks, in track order, that are in `seed` or hold a partner
// of a seed track's media clip ending after `t`.
std::vector<utils::Uuid> ripple_participants(const std::vector<types::Track>& tracks,
                                             const std::vector<utils::Uuid>& seed,
                                             const types::Time& t);

// Ripples the partner tracks of the seed tracks (not the seed tracks).
EditOutcome apply_linked_ripple(types::Sequence& sequence, const types::Time& at,
                                const types::Time& delta, const std::vector<utils::Uuid>& seed);

// The first media clip of the track strictly straddling `t` (with tolerance).
std::optional<utils::Uuid> find_media_straddler(const types::Sequence& sequence,
                                                const utils::Uuid& track_id, const types::Time& t);

// Splits a media clip at `at`; the right piece gets a name-based id derived
// from the clip id and `at`, so a replay gives the same id.
EditOutcome apply_split_clip(types::Sequence& sequence, const utils::Uuid& clip_id,
                             const types::Time& at);

// The right piece id of a split of `clip_id` at `at`.
utils::Uuid split_piece_id(const utils::Uuid& clip_id, const types::Time& at);

// Links the first clip with `clip_id` to `partner_id` when it is a media clip.
void set_link(std::vector<types::Track>& tracks, const utils::Uuid& clip_id,
              const utils::Uuid& partner_id);

}  // namespace tavik::state::editor
