#pragma once
// One model track written as a timeline-language `track` block. A media
// clip's incoming transition, where it butts exactly against a media clip
// without an outgoing one, is written once, on that earlier clip.

#include <span>

#include "bridge/asset_blocks.hpp"
#include "bridge/bridge_error.hpp"
#include "taviklang/ast/document.hpp"
#include "types/media.hpp"
#include "types/track.hpp"

namespace tavik::bridge {

// The first clip that fails ends it; no partial block is returned.
BridgeResult<taviklang::ast::TrackBlock> track_to_ast(const types::Track& track,
                                                      std::span<const types::MediaItem> media_items,
                                                      const AssetNames& asset_names);

}  // namespace tavik::bridge
