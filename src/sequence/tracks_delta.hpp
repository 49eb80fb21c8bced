#pragma once
// The tracks an edit changed, so that the page can update its copy of the
// sequence without reading it again. The edit transaction starts a
// `DeltaTracker` before the editor applies a command and finishes it after:
//
//   auto tracker = DeltaTracker::begin(sequence, command);
//   auto inverse = SequenceEditor::apply(sequence, command);   // on failure: drop the tracker
//   ++sequence.version;
//   std::optional<SequenceTracksDelta> delta = std::move(tracker).finish(sequence, *inverse);
//
// Only the tracks the command names, the tracks of its named clips and of
// their linked partners are copied before the edit; tracks found only
// through the inverse commands are sent whole. When the change cannot be
// bounded by ids there is no delta at all (the page then reads the
// sequence again).

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edit/edit_command_routes.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::sequence {

using edit::command_refs;
using edit::CommandRefs;

// One touched track as the clips that are new or changed plus, when the
// order of its clips changed, the full order.
struct TrackPatch {
    types::Track track;  // as after the edit, its clip list empty
    std::vector<types::clip::ClipItem> clips;
    std::optional<std::vector<utils::Uuid>> order;

    // `clips`: the after track's clips, in order, that are not in `before`
    // or differ from their copy there in any field. `order`: all after ids,
    // when the id sequences differ.
    static TrackPatch between(const types::Track& before, const types::Track& after);

    friend bool operator==(const TrackPatch&, const TrackPatch&) = default;
};

struct SequenceTracksDelta {
    utils::Uuid sequence_id;
    std::uint64_t base_revision = 0;
    std::uint64_t revision = 0;
    std::vector<types::Track> tracks;  // sent whole
    std::vector<TrackPatch> track_patches;

    friend bool operator==(const SequenceTracksDelta&, const SequenceTracksDelta&) = default;
};

class DeltaTracker {
public:
    // Before the edit: copies the tracks the command already touches.
    static DeltaTracker begin(const types::Sequence& sequence, const edit::EditCommand& command);

    // After a successful edit, the sequence's revision already raised. None
    // when the command or an inverse command cannot be bounded, a named clip
    // is on no track, or a touched track no longer exists.
    std::optional<SequenceTracksDelta> finish(const types::Sequence& sequence,
                                              const std::vector<edit::EditCommand>& inverse) &&;

    // Locates pending clip ids on `tracks`: each found id is resolved and
    // touches its track, and a media clip's linked partner touches the
    // partner's track.
    void resolve_pending(const std::vector<types::Track>& tracks);

    bool enabled() const { return enabled_; }
    std::uint64_t base_revision() const { return base_revision_; }
    const std::unordered_set<utils::Uuid>& pending() const { return pending_; }
    const std::unordered_set<utils::Uuid>& track_ids() const { return track_ids_; }
    const std::unordered_map<utils::Uuid, types::Track>& before() const { return before_; }

private:
    bool enabled_ = true;
    std::uint64_t base_revision_ = 0;
    std::unordered_set<utils::Uuid> pending_;
    std::unordered_set<utils::Uuid> resolved_;
    std::unordered_set<utils::Uuid> track_ids_;
    std::unordered_map<utils::Uuid, types::Track> before_;
};

// Writes an id the editor generated back into the command that left it
// empty, taken from the first inverse command (`first_inverse` null when
// there is none), so that a redo or replay makes the same id. Commands that
// named their ids, or whose first inverse is not of the expected kind, stay
// as they are.
void record_replay_ids(edit::EditCommand& command, const edit::EditCommand* first_inverse);

}  // namespace tavik::commands::sequence

template <>
struct tavik::json::Codec<tavik::commands::sequence::TrackPatch>
    : tavik::json::Record<tavik::commands::sequence::TrackPatch, "TrackPatch"> {
    using P = tavik::commands::sequence::TrackPatch;
    static constexpr auto fields = std::tuple{
        field<"track">(&P::track),
        field<"clips">(&P::clips),
        field<"order">(&P::order).with_default().skip_if_absent(),
    };
};

namespace tavik::commands::sequence::detail {
inline bool no_patches(const std::vector<TrackPatch>& patches) { return patches.empty(); }
}  // namespace tavik::commands::sequence::detail

template <>
struct tavik::json::Codec<tavik::commands::sequence::SequenceTracksDelta>
    : tavik::json::Record<tavik::commands::sequence::SequenceTracksDelta, "SequenceTracksDelta"> {
    using D = tavik::commands::sequence::SequenceTracksDelta;
    static constexpr auto fields = std::tuple{
        field<"sequence_id">(&D::sequence_id),
        field<"base_revision">(&D::base_revision),
        field<"revision">(&D::revision),
        field<"tracks">(&D::tracks),
        field<"track_patches">(&D::track_patches)
            .with_default()
            .skip_if(&tavik::commands::sequence::detail::no_patches),
    };
};

// Compiled once, in tracks_delta.cpp.
TAVIK_JSON_EXTERN(tavik::commands::sequence::TrackPatch);
TAVIK_JSON_EXTERN(tavik::commands::sequence::SequenceTracksDelta);
