#pragma once
// Effect lanes for the sequence generator: random_effect_sequence takes a
// random_sequence and gives its clips video effects, masks (some with path
// keyframes), audio effects on audio tracks, transitions and crossfades,
// grades and keyframed opacity, volume and transforms; it adds an adjustment
// layer and a colour matte to the first video track. random_effect_command
// aims one command of the effect or transition families at such a sequence,
// mostly at things that exist, sometimes at ids or clip kinds that refuse.
// The same seed always gives the same sequence and the same command.
//
//   types::Sequence s = random_effect_sequence(seed);
//   EditCommand c = random_effect_command(s, seed);

#include <cstdint>

#include "edit/edit_command_kinds.hpp"
#include "types/sequence.hpp"

namespace tavik::test::editor {

types::Sequence random_effect_sequence(std::uint64_t seed);

struct EffectCommandOptions {
    // Keyframe commands and a Crop folded into the transform, whose inverse
    // commands are clip property commands.
    bool property_inverses = true;
    // Keyframe commands on the speed, whose inverse is a speed change with
    // checks of its own.
    bool speed_keyframes = false;
};

commands::edit::EditCommand random_effect_command(const types::Sequence& sequence, std::uint64_t seed,
                                                  const EffectCommandOptions& options = {});

}  // namespace tavik::test::editor
