#pragma once
// The media items of a project as the timeline language's asset blocks, and
// the name each block is referred to by from clips, mattes and masks.
//
//   auto [assets, names] = build_asset_blocks(project.media_items);
//   names.at(item.id);   // "Beach_Day", "beach_day", "Beach_Day_2", …

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "taviklang/ast/document.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::bridge {

// Media id to the name of the asset block standing for it.
using AssetNames = std::unordered_map<utils::Uuid, std::string>;

struct AssetBlocks {
    std::vector<taviklang::ast::AssetBlock> blocks;  // one per media item, in order
    AssetNames names;
};

// Letters (Unicode alphabetic) and ASCII digits kept, every other character
// `_`, then `_` stripped from both ends; "unnamed" when nothing is left and a
// leading `_` before an ASCII digit.
std::string sanitize_asset_name(std::string_view stem);

// Names come from the file names' stems. They are unique after NFC (the
// form in which the reader compares them): a repeated name gets "_2", "_3",
// … and the suffix is raised further while the result is still taken, so a
// file literally named "clip_2" cannot collide with the second "clip".
AssetBlocks build_asset_blocks(const std::vector<types::MediaItem>& media_items);

// The block of one media item under the given name.
taviklang::ast::AssetBlock asset_block(const types::MediaItem& item, std::string name);

// "m" and the 32 hex digits of the id: the reference of media that has no
// name in the table.
std::string fallback_asset_name(const utils::Uuid& media_id);

}  // namespace tavik::bridge
