#include "creative_assets/creative_space_media.hpp"

#include <filesystem>

#include "creative_assets/context.hpp"
#include "creative_assets/creative_asset_spaces.hpp"
#include "creative_assets/creative_spaces.hpp"
#include "server/client.hpp"
#include "server/creative_assets.hpp"
#include "utils/json/value.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::creative_space_media {

namespace {

namespace tracking = production_tracking;
namespace remote = ::tavik::server::creative_assets;
using creative_spaces::required_id;

std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace

std::expected<utils::FormPairs, std::string> upload_fields(const nlohmann::json& body) {
    utils::FormPairs fields;
    for (const std::string_view key : {"project_id", "shot_id", "request_id"}) {
        auto id = required_id(body, key);
        if (!id) return fail(std::move(id.error()));
        fields.emplace_back(std::string(key), std::move(*id));
    }
    const auto name = body.find("name");
    if (name == body.end() || !name->is_string()) return fail("Result name is required");
    fields.emplace_back("name", name->get<std::string>());
    if (const auto role = body.find("role"); role != body.end() && role->is_string()) {
        const std::string& text = role->get_ref<const std::string&>();
        if (text != "reference" && text != "result") return fail("Invalid shot library role");
        fields.emplace_back("role", text);
    }
    if (const auto assets = body.find("creative_assets"); assets != body.end()) {
        auto text = json::to_canonical_json(*assets);
        if (!text) return fail(text.error().to_string());
        fields.emplace_back("creative_assets", std::move(*text));
    }
    return fields;
}

runtime::Task<std::expected<std::string, std::string>> creative_space_media_path_for(
    App app, Client client, Session session, std::string expected_project_id, std::string project_id,
    std::string shot_id, std::string result_id) {
    auto resolved = co_await creative_assets::context(app, session, expected_project_id, client);
    if (!resolved) co_return fail(std::move(resolved.error()));
    nlohmann::json ids = {{"project_id", std::move(project_id)}, {"shot_id", std::move(shot_id)},
                          {"result_id", std::move(result_id)}};
    const creative_assets::SpaceProjectScope scope{expected_project_id, resolved->server_project_id,
                                                   &resolved->account};
    if (auto normal = creative_assets::normalize_project_field(*app, ids, scope); !normal) {
        co_return fail(std::move(normal.error()));
    }
    auto project = required_id(ids, "project_id");
    if (!project) co_return fail(std::move(project.error()));
    auto shot = required_id(ids, "shot_id");
    if (!shot) co_return fail(std::move(shot.error()));
    auto result = required_id(ids, "result_id");
    if (!result) co_return fail(std::move(result.error()));
    std::string path = "/spaces/shot-results/" + *result + "/media?" +
                       utils::form_urlencode({{"project_id", *project}, {"shot_id", *shot}});
    // This user's own cache folder, never a shared one: another user could
    // otherwise plant files that are then served as a result's media.
    auto cache = utils::cache_dir();
    if (!cache) co_return fail(cache.error().to_string());
    auto folder = utils::ensure_private_dir(*cache / "shot-results");
    if (!folder) co_return fail(folder.error().to_string());
    auto same = co_await tracking::require_same_active_project(session, resolved->project_id);
    if (!same) co_return fail(std::move(same.error()));
    std::filesystem::path root = std::move(*folder);
    auto cached = co_await remote::cache_creative_media(*client, resolved->account, std::move(path),
                                                        std::move(*project), std::move(*result), std::move(root));
    if (!cached) co_return fail(cached.error().to_string());
    auto still = co_await tracking::require_same_active_project(session, resolved->project_id);
    if (!still) co_return fail(std::move(still.error()));
    co_return utils::lossy_utf8(cached->string());
}

runtime::Task<std::expected<std::string, std::string>> creative_space_media_path(
    App app, Session session, Client client, std::string expected_project_id, std::string project_id,
    std::string shot_id, std::string result_id) {
    co_return co_await creative_space_media_path_for(app, std::move(client), std::move(session),
                                                     std::move(expected_project_id), std::move(project_id),
                                                     std::move(shot_id), std::move(result_id));
}

JsonAnswer creative_space_upload(App app, Session session, Client client, std::string expected_project_id,
                                 nlohmann::json body, std::string file_path) {
    auto resolved = co_await creative_assets::context(app, session, expected_project_id, client);
    if (!resolved) co_return fail(std::move(resolved.error()));
    const creative_assets::SpaceProjectScope scope{expected_project_id, resolved->server_project_id,
                                                   &resolved->account};
    if (auto normal = creative_assets::normalize_project_field(*app, body, scope); !normal) {
        co_return fail(std::move(normal.error()));
    }
    auto project = required_id(body, "project_id");
    if (!project) co_return fail(std::move(project.error()));
    auto shot = required_id(body, "shot_id");
    if (!shot) co_return fail(std::move(shot.error()));
    auto fields = upload_fields(body);
    if (!fields) co_return fail(std::move(fields.error()));
    auto same = co_await tracking::require_same_active_project(session, resolved->project_id);
    if (!same) co_return fail(std::move(same.error()));
    std::string path = "/spaces/shot-results/upload";
    std::filesystem::path file(file_path);
    auto answer = co_await remote::upload_creative_media(*client, resolved->account, std::move(path), std::move(file),
                                                         std::move(*fields));
    if (!answer) co_return fail(answer.error().to_string());
    auto still = co_await tracking::require_same_active_project(session, resolved->project_id);
    if (!still) co_return fail(std::move(still.error()));
    if (auto scoped = creative_spaces::validate_response_scope(*answer, *project, *shot); !scoped) {
        co_return fail(std::move(scoped.error()));
    }
    co_return std::move(*answer);
}

}  // namespace tavik::commands::creative_space_media
