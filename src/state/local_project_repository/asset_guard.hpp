#pragma once
// Keeps a whole-list rewrite of a project's assets from dropping media that a
// document state still uses. A state uses a media id wherever an object, at
// any depth, has a member named exactly "media_ref" whose value is a string.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "state/local_project_repository/sqlite.hpp"

namespace tavik::state::local_project_repository::asset_guard {

// Ids are kept as stored text: never parsed, never normalised.
using AssetIdSet = std::set<std::string, std::less<>>;

// Deeper nesting than this in a stored text counts as unreadable.
inline constexpr int max_reference_depth = 128;

// The media ids a value references.
AssetIdSet referenced_asset_ids(const nlohmann::json& state);

// The same rule over JSON text, read once without building a tree. Text that
// is not one JSON value (a syntax error, anything but white space after it,
// nesting deeper than `max_reference_depth`) references nothing.
AssetIdSet referenced_asset_ids_in_json(std::string_view text);

// Deletes every asset of the project whose id is not in `keep`, with its
// locations, and answers how many went. The caller holds the connection and
// its transaction.
sqlite::Result<std::int64_t> delete_assets_except(const sqlite::Connection& connection, std::string_view project_id,
                                                  const AssetIdSet& keep);

}  // namespace tavik::state::local_project_repository::asset_guard
