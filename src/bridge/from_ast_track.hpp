#pragma once
// A track block of the syntax tree as the model's track. The text does not
// carry a track's kind, colour or height: the kind is inferred from the
// name (A1 audio, C1 / CAP… / SUB… caption, anything else video) and the
// display fields take their defaults until the sidecar's track UI replaces
// them.

#include "bridge/bridge_error.hpp"
#include "bridge/from_ast_clip.hpp"
#include "taviklang/ast/document.hpp"
#include "types/track.hpp"

namespace tavik::bridge {

// "Invalid UUID: {}" for a block id that is no UUID; item errors pass
// through, and the first one ends the track.
BridgeResult<types::Track> track_from_ast(const ast::TrackBlock& block, const AssetRefs& assets,
                                          const SequenceLookup& sequences);

// The kind a track of this name (and adjustment flag) is read as.
types::TrackType infer_track_type(std::string_view name, bool adjustment);

}  // namespace tavik::bridge
