#pragma once
// One item of a track block as at most one clip of the track being built:
// clips become media, nested, colour-matte or adjustment clips, text items
// text clips (caption clips on a caption track), graphics groups titles;
// transitions, shapes, markers and gaps give nothing.

#include <optional>
#include <string>
#include <unordered_map>

#include "bridge/bridge_error.hpp"
#include "bridge/from_ast_anim.hpp"
#include "taviklang/ast/document.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/sequence_enums.hpp"
#include "utils/uuid.hpp"

namespace tavik::bridge {

// Asset name in Unicode normalisation form C → media id.
using AssetRefs = std::unordered_map<std::string, utils::Uuid>;

struct SequenceNameResolution {
    utils::Uuid id;
    bool ambiguous = false;  // sequences with other ids share the name
};

// Where nested clips find their sequence: by the id's hyphenated lower-case
// text, or by the sequence's name in NFC.
struct SequenceLookup {
    std::unordered_map<std::string, utils::Uuid> ids;
    std::unordered_map<std::string, SequenceNameResolution> names;
};

// Nothing means the item makes no clip. Errors: "Invalid UUID: {}",
// "Unknown asset reference: {}", "Ambiguous sequence reference: {}",
// "Unsupported video effect in .tavik: {}", and a time with a zero
// denominator.
BridgeResult<std::optional<types::clip::ClipItem>> track_item_from_ast(const ast::TrackItem& item,
                                                                       const utils::Uuid& track_id,
                                                                       types::TrackType track_type,
                                                                       const AssetRefs& assets,
                                                                       const SequenceLookup& sequences);

// A clip node naming an asset as a media clip; a name that is no asset is
// "Unknown asset reference: {}" with the name as written.
BridgeResult<types::clip::Clip> media_clip_from_ast(const ast::ClipNode& node, const utils::Uuid& track_id,
                                                    const AssetRefs& assets);

std::optional<types::clip::ClipItem> track_item_from_ast(AstReader& r, const ast::TrackItem& item,
                                                         const utils::Uuid& track_id,
                                                         types::TrackType track_type, const AssetRefs& assets,
                                                         const SequenceLookup& sequences);

}  // namespace tavik::bridge
