#include "commands/sgbridge/sgbridge.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "collab/media/media_pass.hpp"
#include "collab/media/paths.hpp"
#include "collab/media/workspace_root.hpp"
#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/sgbridge.hpp"
#include "server/transfer.hpp"
#include "state/project_sessions.hpp"
#include "utils/debug_quote.hpp"
#include "utils/text.hpp"

namespace tavik::commands::sgbridge {

namespace fs = std::filesystem;

namespace {

namespace bridge = tavik::server::sgbridge;
using ClientRef = std::shared_ptr<server::TavikServerClient>;
using JsonAnswer = runtime::Task<std::expected<nlohmann::json, std::string>>;

// A version's media is a shot's footage; the bound only stops a stream
// that never ends from filling the disk.
constexpr std::uint64_t kMaxVersionMediaBytes = std::uint64_t{64} << 30;

// `client` stays alive in this frame for as long as `call` uses it.
JsonAnswer forwarded([[maybe_unused]] ClientRef client, bridge::JsonAnswer call) {
    auto answer = co_await std::move(call);  // NOLINT: awaited once
    co_return shown(std::move(answer));
}

JsonAnswer sg_get_connection(ClientRef client, std::string team_id) {
    return forwarded(client, bridge::get_connection(*client, std::move(team_id)));
}

// The script key is the user's credential for the site: it goes into the
// body and nowhere else.
JsonAnswer sg_connect(ClientRef client, std::string team_id, std::string site_url, std::string script_name,
                      std::string script_key) {
    return forwarded(client, bridge::connect(*client, std::move(team_id),
                                     {std::move(site_url), std::move(script_name), std::move(script_key)}));
}

JsonAnswer sg_disconnect(ClientRef client, std::string team_id) {
    return forwarded(client, bridge::disconnect(*client, std::move(team_id)));
}

JsonAnswer sg_projects(ClientRef client, std::string team_id) {
    return forwarded(client, bridge::projects(*client, std::move(team_id)));
}

JsonAnswer sg_project_tree(ClientRef client, std::string team_id, ShotgridId sg_project_id, bool refresh) {
    return forwarded(client, bridge::project_tree(*client, std::move(team_id), sg_project_id.value, refresh));
}

JsonAnswer sg_version_media(ClientRef client, std::string team_id, ShotgridId version_id) {
    return forwarded(client, bridge::version_media(*client, std::move(team_id), version_id.value));
}

runtime::Task<std::expected<std::string, std::string>> sg_pull_version_media(platform::AppHandle* app,
                                                                             std::shared_ptr<state::ProjectSession> session,
                                                                             ClientRef client, std::string team_id,
                                                                             ShotgridId version_id,
                                                                             std::string shot_code) {
    auto media = co_await bridge::version_media(*client, std::move(team_id), version_id.value);
    if (!media) co_return std::unexpected(media.error().to_string());
    const nlohmann::json* url = media->is_object() && media->contains("url") ? &(*media)["url"] : nullptr;
    if (url == nullptr || !url->is_string()) {
        co_return std::unexpected(std::string("ShotGrid returned no media URL for this version"));
    }
    std::string file_name;
    if (media->contains("filename") && (*media)["filename"].is_string()) {
        file_name = (*media)["filename"].get<std::string>();
    }
    auto root = co_await collab_media::workspace_root(*session);
    if (!root) co_return std::unexpected(std::string("the open project has no workspace folder"));
    const auto rel = pull_dest_rel(shot_code, file_name);
    const fs::path destination = rel ? *root / *rel : fs::path();
    if (!rel || !collab_media::lands_inside(*root, destination)) {
        co_return std::unexpected("refusing an unsafe destination for " + utils::debug_quoted(file_name));
    }
    std::string source = url->get<std::string>();
    fs::path target = destination;
    std::optional<std::string> no_hash;
    auto fetched = co_await server::download_media_to_verified(*client, std::move(source), std::move(target),
                                                               std::move(no_hash), kMaxVersionMediaBytes);
    if (!fetched) co_return std::unexpected(fetched.error().to_string());
    fs::path bin_root = *root;
    std::vector<std::string> bin_keys{*rel};
    co_await collab_media::register_in_media_bin(app, std::move(bin_root), std::move(bin_keys));
    co_return *rel;
}

}  // namespace

std::optional<std::string> pull_dest_rel(std::string_view shot_code, std::string_view file_name) {
    std::string rel = "Footage/SG/";
    rel += utils::trim_unicode_space(shot_code);
    rel += "/";
    rel += utils::trim_unicode_space(file_name);
    if (!collab_media::is_safe_rel_path(rel)) return std::nullopt;
    return rel;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    const auto client = ipc::arg::state<server::TavikServerClient>("serverClient");
    const auto text = [](std::string_view key) { return json<std::string>(key); };
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "sg_get_connection", &sg_get_connection, client, text("teamId")));
    each(ipc::bind_command(dispatcher, "sg_connect", &sg_connect, client, text("teamId"), text("siteUrl"),
                           text("scriptName"), text("scriptKey")));
    each(ipc::bind_command(dispatcher, "sg_disconnect", &sg_disconnect, client, text("teamId")));
    each(ipc::bind_command(dispatcher, "sg_projects", &sg_projects, client, text("teamId")));
    each(ipc::bind_command(dispatcher, "sg_project_tree", &sg_project_tree, client, text("teamId"),
                           json<ShotgridId>("sgProjectId"), json<bool>("refresh")));
    each(ipc::bind_command(dispatcher, "sg_version_media", &sg_version_media, client, text("teamId"),
                           json<ShotgridId>("versionId")));
    each(ipc::bind_command(dispatcher, "sg_pull_version_media", &sg_pull_version_media, ipc::arg::app("app"),
                           ipc::arg::session("state"), client, text("teamId"), json<ShotgridId>("versionId"),
                           text("shotCode")));
    return each.result();
}

}  // namespace tavik::commands::sgbridge
