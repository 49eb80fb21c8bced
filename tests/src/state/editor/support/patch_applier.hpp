#pragma once
// What the page does with a tracks delta, as a test oracle: applied to the
// page's copy of the sequence from before the edit, it must give the
// sequence after the edit.
//
//   auto tracker = commands::sequence::DeltaTracker::begin(s, command);
//   types::Sequence old = s;
//   ... apply the edit to s, ++s.version ...
//   auto delta = std::move(tracker).finish(s, inverse);
//   EXPECT_EQ(json_text(apply_tracks_delta(old, *delta)), json_text(s));

#include "sequence/tracks_delta.hpp"
#include "types/sequence.hpp"

namespace tavik::test::editor {

// Whole tracks replace the track of the same id (or are appended when there
// is none). A patch replaces the track's settings, replaces or adds the
// clips it carries and, when it has an order, keeps exactly the listed
// clips in that order. The result carries the delta's revision.
types::Sequence apply_tracks_delta(types::Sequence old, const commands::sequence::SequenceTracksDelta& delta);

}  // namespace tavik::test::editor
