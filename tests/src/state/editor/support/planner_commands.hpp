#pragma once
// Random commands of the paste, linking, grouping, replace, marker and
// sequence families for a sequence from random_sequence(), and the checks
// every such command must pass through the editor:
//
//   types::Sequence s = with_markers(random_sequence(seed), seed);
//   for (const auto& command : planner_commands(s, seed)) {
//       SCOPED_TRACE(commands::edit::kind_name(command));
//       check_edit_laws(s, command);
//   }
//
// The commands mix likely successes with refusals (unknown ids, too few
// clips, a text clip where a media clip is needed). The same seed always
// gives the same commands.

#include <cstdint>
#include <vector>

#include "edit/edit_command.hpp"
#include "types/sequence.hpp"

namespace tavik::test::editor {

// The sequence with zero to four markers added at distinct times, some with
// a comment or a duration.
types::Sequence with_markers(types::Sequence sequence, std::uint64_t seed);

// About two dozen commands over the sequence's clips, tracks and markers,
// at least one of every kind of the six families that can succeed.
std::vector<commands::edit::EditCommand> planner_commands(const types::Sequence& sequence, std::uint64_t seed);

// What the laws found for one command.
struct LawOutcome {
    bool applied = false;        // the command succeeded
    bool round_tripped = false;  // its inverse list was applied and compared
};

// Applies `command` through SequenceEditor::apply to copies of `sequence`
// (with its linked cues re-derived as every edit re-derives them) and
// checks with gtest expectations:
// - a refusal leaves the copy JSON-equal to the start;
// - a success's inverse list, applied first to last, succeeds step by step
//   and gives the start back, JSON-equal (not checked when an inverse
//   command belongs to a family the editor cannot apply yet);
// - the command with its generated ids written back (record_replay_ids),
//   applied to a fresh copy, gives the same sequence, JSON-equal.
LawOutcome check_edit_laws(const types::Sequence& sequence, const commands::edit::EditCommand& command);

}  // namespace tavik::test::editor
