#pragma once
// The server's generation receipts of creative assets: one asset's receipts
// page by page, one task's receipt, and a retry of the task. The desktop
// keeps no copy; the answers go to the page unread.

#include <cstdint>
#include <optional>
#include <string>

#include "creative_assets/creative_assets.hpp"

namespace tavik::commands::creative_asset_generation {

using creative_assets::App;
using creative_assets::Client;
using creative_assets::JsonAnswer;
using creative_assets::Session;

// "/generations?asset_id=…[&cursor=…][&limit=…]", the values form-encoded.
std::expected<std::string, std::string> list_path(const std::string& asset_id, const std::optional<std::string>& cursor,
                                                  std::optional<std::uint32_t> limit);
// "/generations/{task id}" and, for a retry, "/retry" after it.
std::expected<std::string, std::string> receipt_path(const std::string& task_id, bool retry);

// The request context, one call without a body, the project re-checked.
JsonAnswer request(App app, Session session, Client client, std::string expected_project_id, std::string method,
                   std::string path);

JsonAnswer creative_asset_generation_list(App app, Session session, Client client, std::string expected_project_id,
                                          std::string asset_id, std::optional<std::string> cursor,
                                          std::optional<std::uint32_t> limit);
JsonAnswer creative_asset_generation_receipt(App app, Session session, Client client,
                                             std::string expected_project_id, std::string task_id);
JsonAnswer creative_asset_generation_retry(App app, Session session, Client client, std::string expected_project_id,
                                           std::string task_id);

}  // namespace tavik::commands::creative_asset_generation
