#pragma once
// The media files of a creative space's shot results: one result's media
// downloaded once into this user's cache (`shot-results`, per server and
// account), and a local file uploaded as a new shot result.

#include <string>
#include <utility>
#include <vector>

#include "creative_assets/creative_assets.hpp"
#include "utils/form_urlencoded.hpp"

namespace tavik::commands::creative_space_media {

using creative_assets::App;
using creative_assets::Client;
using creative_assets::JsonAnswer;
using creative_assets::Session;

// The text fields of an upload, in the order the form sends them. Pure.
std::expected<utils::FormPairs, std::string> upload_fields(const nlohmann::json& body);

runtime::Task<std::expected<std::string, std::string>> creative_space_media_path_for(
    App app, Client client, Session session, std::string expected_project_id, std::string project_id,
    std::string shot_id, std::string result_id);

runtime::Task<std::expected<std::string, std::string>> creative_space_media_path(
    App app, Session session, Client client, std::string expected_project_id, std::string project_id,
    std::string shot_id, std::string result_id);

JsonAnswer creative_space_upload(App app, Session session, Client client, std::string expected_project_id,
                                 nlohmann::json body, std::string file_path);

}  // namespace tavik::commands::creative_space_media
