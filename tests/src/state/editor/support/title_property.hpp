#pragma once
// The round-trip property of the title commands, run over random titled
// sequences: every command applied through the editor either is refused
// and leaves the sequence byte-equal, or succeeds, and then its inverse
// list restores the start (JSON-equal) and its replay with the generated
// ids written back gives the same sequence again.

#include <cstdint>
#include <map>
#include <string>

#include "edit/edit_command_kinds.hpp"
#include "src/state/editor/support/random_title.hpp"

namespace tavik::test::editor {

using TitleCommandMaker = commands::edit::EditCommand (*)(const types::Sequence&, TitleDice&);

// Outcomes per kind name, so that callers can see every kind succeed and
// be refused somewhere.
struct TitleChainTally {
    std::map<std::string, int> applied;
    std::map<std::string, int> refused;
};

// Runs `steps` commands of `make` from the sequence of `seed`, each on the
// result of the last; with `measured` a FixedTitleMeasure is installed.
void run_title_chain(std::uint64_t seed, bool measured, int steps, TitleCommandMaker make, TitleChainTally& tally);

}  // namespace tavik::test::editor
