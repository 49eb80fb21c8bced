#include "commands/collab/team_commands.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "collab/teams/team_projects.hpp"
#include "commands/project_ops/space_graph.hpp"
#include "commands/server/shown.hpp"
#include "commands/sgbridge/sgbridge.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/team_routes.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

namespace tavik::commands::collab {

namespace {

namespace routes = tavik::server::team_routes;
using ClientRef = std::shared_ptr<server::TavikServerClient>;
using SessionRef = std::shared_ptr<state::ProjectSession>;
using JsonAnswer = runtime::Task<std::expected<nlohmann::json, std::string>>;
using Checked = std::expected<std::string, std::string>;

JsonAnswer send(ClientRef client, std::string method, std::expected<std::string, server::ServerError> path,
                nlohmann::json body) {
    std::optional<nlohmann::json> sent = std::move(body);
    auto answer = co_await routes::call(*client, std::move(method), std::move(path), std::move(sent));
    co_return shown(std::move(answer));
}

// The window's open project id as lower-case hyphenated text; the lock is
// held only for the copy.
runtime::Task<std::optional<std::string>> open_project_id(const SessionRef& session) {
    auto id = co_await session->state().project.project_id.read();
    const auto& open = *id;
    if (!open) co_return std::nullopt;
    co_return open->to_string();
}

// ---- Access and reviews ----

JsonAnswer team_set_project_default_access(ClientRef client, std::string team_id, std::string project_id,
                                           std::string default_access) {
    return send(std::move(client), "PATCH", routes::fill("/v0/teams/{}/projects/{}", {team_id, project_id}),
                {{"default_access", std::move(default_access)}});
}

JsonAnswer team_submit_review(ClientRef client, std::string team_id, std::string project_id, std::string note) {
    return send(std::move(client), "POST", routes::fill("/v0/teams/{}/projects/{}/reviews", {team_id, project_id}),
                {{"note", std::move(note)}});
}

JsonAnswer team_resolve_review(ClientRef client, std::string team_id, std::string project_id, std::string review_id,
                               std::string status, std::string note) {
    return send(std::move(client), "POST",
                routes::fill("/v0/teams/{}/projects/{}/reviews/{}/resolve", {team_id, project_id, review_id}),
                {{"status", std::move(status)}, {"note", std::move(note)}});
}

// ---- Sharing ----

JsonAnswer share_project_to_team(platform::AppHandle* app, SessionRef session, ClientRef client,
                                 std::string team_id) {
    auto id = co_await open_project_id(session);
    if (!id) co_return std::unexpected(std::string("no project is open"));
    std::string name;
    {
        auto project = co_await session->state().project.project.read();
        name = project->project_info.name;
    }
    auto folder = collab_teams::known_local_location(*app, *id);
    if (!folder) co_return std::unexpected(std::string("the shared project is absent from the local catalog"));
    auto canvas = co_await project_ops::read_ai_studio_space_graph(*app, session->state());
    if (!canvas) co_return std::unexpected(canvas.error().to_string());
    if (!*canvas) co_return std::unexpected(std::string("this project has no canvas to share"));
    auto envelope = json::parse_value(**canvas);
    if (!envelope) {
        co_return std::unexpected("the project's canvas could not be read for sharing: " +
                                  envelope.error().to_string());
    }
    nlohmann::json body = {{"project_id", *id}, {"name", std::move(name)}, {"canvas_envelope", std::move(*envelope)}};
    auto path = routes::fill("/v0/teams/{}/projects", {team_id});
    std::string method = "POST";
    std::optional<nlohmann::json> sent = std::move(body);
    auto answer = co_await routes::call(*client, std::move(method), std::move(path), std::move(sent));
    if (!answer) co_return std::unexpected(answer.error().to_string());
    // The server holds the share now; only its local provenance can fail.
    std::filesystem::path marker_folder = std::move(*folder);
    std::string marker_project = *id;
    auto marker = co_await collab_teams::write_legacy_canvas_share_marker(
        std::move(marker_folder), std::move(marker_project), std::move(team_id));
    co_return collab_teams::finish_shared_project(std::move(*answer), marker);
}

// ---- Import proposals ----

// The body a proposal sends, prepared once the project is known to be the
// expected one (a pasted source is judged only then).
using Prepare = std::function<std::expected<nlohmann::json, std::string>()>;

// Posts the prepared body to the open project's `route` when it is the
// expected one, and answers only while it still is.
JsonAnswer propose(SessionRef session, ClientRef client, std::string expected_project_id, std::string route,
                   Prepare prepare) {
    auto before = co_await open_project_id(session);
    if (!before) co_return std::unexpected(std::string("no project is open"));
    if (*before != expected_project_id) {
        co_return std::unexpected(std::string("the active project changed before the import request"));
    }
    auto body = prepare();
    if (!body) co_return std::unexpected(std::move(body.error()));
    const std::string pattern = "/v0/collab/projects/{}" + route;
    auto path = routes::fill(pattern, {*before});
    std::string method = "POST";
    std::optional<nlohmann::json> sent = std::move(*body);
    auto answer = co_await routes::call(*client, std::move(method), std::move(path), std::move(sent));
    if (!answer) co_return std::unexpected(answer.error().to_string());
    auto after = co_await open_project_id(session);
    if (!after || *after != expected_project_id) {
        co_return std::unexpected(std::string("the active project changed during the import request"));
    }
    co_return std::move(*answer);
}

JsonAnswer project_propose_free_form_import(SessionRef session, ClientRef client, std::string source_text,
                                            std::string source_name, std::string expected_project_id) {
    Prepare prepare = [text = std::move(source_text), name = std::move(source_name)]() mutable
        -> std::expected<nlohmann::json, std::string> {
        auto source = collab_teams::validate_free_form_source(std::move(text), name);
        if (!source) return std::unexpected(std::move(source.error()));
        return nlohmann::json{{"source_text", std::move(source->first)}, {"source_name", std::move(source->second)}};
    };
    return propose(std::move(session), std::move(client), std::move(expected_project_id),
                   "/imports/free-form/proposal", std::move(prepare));
}

// A body that needs no check.
Prepare fixed(nlohmann::json body) {
    return [body = std::move(body)]() -> std::expected<nlohmann::json, std::string> { return body; };
}

JsonAnswer project_propose_shotgrid_import(SessionRef session, ClientRef client, sgbridge::ShotgridId sg_project_id,
                                           std::string expected_project_id) {
    return propose(std::move(session), std::move(client), std::move(expected_project_id), "/sgbridge-import/propose",
                   fixed({{"sg_project_id", sg_project_id.value}}));
}

JsonAnswer project_propose_google_sheet_import(SessionRef session, ClientRef client, std::string source_url,
                                               std::string expected_project_id) {
    return propose(std::move(session), std::move(client), std::move(expected_project_id),
                   "/imports/google-sheets/proposal",
                   fixed({{"source_url", std::string(utils::trim_unicode_space(source_url))}}));
}

}  // namespace

Result<void> register_team_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    const auto client = ipc::arg::state<server::TavikServerClient>("serverClient");
    const auto session = ipc::arg::session("state");
    const auto text = [](std::string_view key) { return json<std::string>(key); };
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "team_set_project_default_access", &team_set_project_default_access, client,
                           text("teamId"), text("projectId"), text("defaultAccess")));
    each(ipc::bind_command(dispatcher, "team_submit_review", &team_submit_review, client, text("teamId"),
                           text("projectId"), text("note")));
    each(ipc::bind_command(dispatcher, "team_resolve_review", &team_resolve_review, client, text("teamId"),
                           text("projectId"), text("reviewId"), text("status"), text("note")));
    each(ipc::bind_command(dispatcher, "share_project_to_team", &share_project_to_team, ipc::arg::app("app"),
                           session, client, text("teamId")));
    each(ipc::bind_command(dispatcher, "project_propose_free_form_import", &project_propose_free_form_import,
                           session, client, text("sourceText"), text("sourceName"), text("expectedProjectId")));
    each(ipc::bind_command(dispatcher, "project_propose_shotgrid_import", &project_propose_shotgrid_import, session,
                           client, json<sgbridge::ShotgridId>("sgProjectId"), text("expectedProjectId")));
    each(ipc::bind_command(dispatcher, "project_propose_google_sheet_import", &project_propose_google_sheet_import,
                           session, client, text("sourceUrl"), text("expectedProjectId")));
    return each.result();
}

}  // namespace tavik::commands::collab
