#pragma once
// What a failed edit may have changed, copied before its handler runs and
// put back when the handler fails, so that the failed edit leaves the
// sequence exactly as it was.
//
// Copying every track costs more than the edit itself on a long sequence
// (a move on one of eight tracks of 10,000 clips spent nine tenths of its
// time copying and freeing the other seven), so the editor's own handlers
// get only what their command can reach copied. Most commands change a few
// clips they name and otherwise only rearrange their tracks (a move takes a
// clip from one track to another, a trim re-sorts its track, a title is
// added): for those the guard copies the named clips and notes the order of
// the tracks' clips, and puts the clips back in that order on failure.
// Commands that shift or split clips they do not name get their tracks
// copied whole; ripples and commands that add or remove tracks, the whole
// timeline. A clip setting, effect or transition copies its one clip.
//
//   EditGuard guard(sequence, edit_reach(sequence, command, family));
//   auto inverse = handler(sequence, command);
//   if (!inverse) std::move(guard).restore(sequence);

#include <optional>
#include <string>
#include <vector>

#include "edit/edit_command_routes.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// The parts of a sequence a handler may change.
struct EditReach {
    enum class Scope : std::uint8_t {
        Nothing,   // a refusal that never changes anything
        Listed,    // the tracks and clips listed below, and the master volume when asked
        Timeline,  // every track, the caption documents and the master volume
        Whole,     // anything in the sequence
    };
    Scope scope = Scope::Whole;
    // Listed. Tracks are never added, removed or reordered; no id is listed
    // twice. `track_ids`: tracks whose clips may change in any way.
    // `arranged_track_ids`: tracks whose own settings may change and whose
    // clips may be reordered, moved among these tracks or joined by new
    // clips, but of whose clips only those at `clips` change or go.
    std::vector<utils::Uuid> track_ids;
    std::vector<utils::Uuid> arranged_track_ids;
    std::vector<ClipPosition> clips;
    bool master_volume = false;
};

// What the editor's own handler of `family` may change applying `command`
// to `sequence`. A clip or track the command names that the sequence lacks
// adds nothing: its handler refuses it before changing anything.
EditReach edit_reach(const types::Sequence& sequence, const EditCommand& command,
                     commands::edit::EditFamily family);

// What any handler of `family` may change, for handlers other than the
// editor's own: the timeline for the families that edit only it, the whole
// sequence for the others.
EditReach family_reach(commands::edit::EditFamily family);

class EditGuard {
public:
    // Takes each arranged track's clips out of `sequence` for a moment to
    // copy the track without them; `sequence` is as it was on return.
    EditGuard(types::Sequence& sequence, EditReach reach);

    // Puts the copied parts back: reached tracks by their id.
    void restore(types::Sequence& sequence) &&;

#ifndef NDEBUG
    // A description of what `sequence` changed outside the reach since the
    // guard was made, or nothing when it kept within it. Debug builds keep
    // a whole copy for this, so that every test of an edit checks the reach.
    std::optional<std::string> change_outside_reach(const types::Sequence& sequence) const;
#endif

private:
    // A track as it was, without its clips, and where its clips' records
    // were, in order.
    struct Arrangement {
        types::Track track;
        std::vector<const void*> records;
    };
    struct NamedClip {
        const void* record;
        types::clip::ClipItem copy;
    };

    const NamedClip* named(const void* record) const;

    EditReach reach_;
    std::vector<types::Track> tracks_;
    std::vector<Arrangement> arrangements_;
    std::vector<NamedClip> named_;
    std::vector<types::caption::CaptionDocument> caption_documents_;
    double master_volume_ = 1.0;
    std::optional<types::Sequence> whole_;
#ifndef NDEBUG
    std::optional<types::Sequence> before_;
#endif
};

}  // namespace tavik::state::editor
