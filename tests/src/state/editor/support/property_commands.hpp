#pragma once
// Random clip property commands for property tests, on sequences from the
// shared generator dressed with what these commands meet: speed ramps,
// freeze frames, keyframed opacity and volume, colour mattes, adjustment
// layers, nested clips and a locked track. The same seed always gives the
// same sequence and the same command.
//
//   types::Sequence s = random_property_sequence(seed);
//   while (auto c = random_property_command(s, seed * 100 + step++)) { ... }

#include <cstdint>
#include <optional>

#include "edit/edit_command_kinds.hpp"
#include "types/sequence.hpp"

namespace tavik::test::editor {

types::Sequence random_property_sequence(std::uint64_t seed);

// One of the eleven clip property kinds aimed at a clip of `sequence` (now
// and then at an id that is on no track), with values that are valid most
// of the time; none when the sequence has no clips.
std::optional<commands::edit::EditCommand> random_property_command(const types::Sequence& sequence,
                                                                   std::uint64_t seed);

}  // namespace tavik::test::editor
