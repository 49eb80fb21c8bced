#pragma once
// Track mattes in the written text. The model keys a clip with a track-matte
// effect naming another track of its sequence; the text names the matte's
// asset instead, taken from the first item of that track that overlaps the
// clip. Mattes that cannot be named that way are left out without a word.

#include <vector>

#include "bridge/asset_blocks.hpp"
#include "taviklang/ast/document.hpp"
#include "types/sequence.hpp"

namespace tavik::bridge {

// `track_blocks` are the blocks just written from `sequence`'s tracks; every
// clip block whose id is a keyed clip's gets its `matte`.
void resolve_track_matte_in_tracks(const types::Sequence& sequence, std::vector<taviklang::ast::TrackBlock>& track_blocks,
                                   const AssetNames& asset_names);

}  // namespace tavik::bridge
