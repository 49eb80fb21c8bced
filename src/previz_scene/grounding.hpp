#pragma once
// Which set pieces of a scene float above, or sink into, whatever should
// carry them: the agent's staging check lists these notes so that the
// model puts a cup on its table rather than a few centimetres above it.
// Pieces that are meant to hang, fly, move or lie on a slope are not
// judged, nor is a piece standing inside another (a chair under a table) or
// tucked against a taller one (a chair at a counter).
//
// Lengths are metres; a piece's position y is its base, size y its height.
// The notes give numbers with two decimals, worded for the model to act on.

#include <span>
#include <string>
#include <vector>

#include "previz_scene/set_piece.hpp"

namespace tavik::previz_scene {

// One note per piece of `set` that needs one, in set order: "<id> floats
// <gap> m above <support> (its top at <top> m): set its position y to
// <top>, or put what holds it under it", or "<id> sinks <depth> m into
// <support> (its top at <top> m): set its position y to <top>". The support
// is the highest piece under the piece's centre whose top is at most 0.3 m
// above its base (the earlier one of equal tops), else "the floor" at 0.
// `slopes` are the ramps and hills of the set: a piece whose centre stands
// on one is not judged.
std::vector<std::string> grounding(std::span<const SetPiece> set, std::span<const SetPiece> slopes);

}  // namespace tavik::previz_scene
