#pragma once
// Random caption edits for property tests: sequences with caption clips and
// caption documents of several files (SRT and ASS with a play resolution),
// layers, styles, absolute cues and cues linked to media clips; and random
// commands of the caption clip and caption document families aimed at what
// such a sequence holds, now and then at ids it does not hold or with
// payloads the handlers refuse.
//
//   types::Sequence s = random_captioned_sequence(seed);
//   CaptionCommandDice dice(seed);
//   EditCommand c = random_caption_command(s, dice);

#include <cstdint>
#include <random>

#include "edit/edit_command_kinds.hpp"
#include "types/sequence.hpp"

namespace tavik::test::editor {

class CaptionCommandDice {
public:
    explicit CaptionCommandDice(std::uint64_t seed) : rng_(seed) {}
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    template <class List>
    const auto& pick(const List& list) {
        return list[static_cast<std::size_t>(between(0, static_cast<int>(list.size()) - 1))];
    }

private:
    std::mt19937_64 rng_;
};

// `random_sequence(seed)` with a caption track of caption clips, and a
// second caption document holding an SRT and an ASS file, two layers, cues
// with \pos and \move placements and a style pool of three. Linked cues
// already sit where their clips put them.
types::Sequence random_captioned_sequence(std::uint64_t seed);

// One command of the two caption families. Commands whose inverse cannot
// restore the start through the editor alone are left out: removing a
// caption document (its undo lives in the history), and removing or
// importing a caption file where that would move which file is active.
commands::edit::EditCommand random_caption_command(const types::Sequence& sequence, CaptionCommandDice& dice);

}  // namespace tavik::test::editor
