#pragma once
// One creative asset read by id, and the copy of an asset into another
// space. Both refuse an answer that is not what was asked for: an asset
// under another id, a copy filed in another space than the requested one.

#include <string_view>

#include "creative_assets/creative_assets.hpp"

namespace tavik::commands::creative_asset_copy {

using creative_assets::App;
using creative_assets::Client;
using creative_assets::JsonAnswer;
using creative_assets::Session;

// The asset's space is the project space of `server_project_id`. Pure;
// any other shape is false.
bool is_current_project_owned(const nlohmann::json& asset, std::string_view server_project_id);

// Equality of JSON values that keeps integers and fractions apart (1 is not
// 1.0), as the server's echo of a space is compared with what was sent.
bool same_json(const nlohmann::json& a, const nlohmann::json& b);

JsonAnswer creative_asset_get(App app, Session session, Client client, std::string expected_project_id,
                              std::string asset_id);

JsonAnswer creative_asset_copy(App app, Session session, Client client, std::string expected_project_id,
                               std::string asset_id, nlohmann::json body);

}  // namespace tavik::commands::creative_asset_copy
