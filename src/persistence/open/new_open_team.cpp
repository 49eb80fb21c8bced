#include "persistence/open/new_open_team.hpp"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "persistence/creation_gate.hpp"
#include "server/client.hpp"
#include "server/projects.hpp"
#include "state/local_project_repository/mod.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTeamOpenLogTarget = "tavik_app_lib::commands::project::new_open_team";
constexpr std::string_view kChangedDuringCreation = "team project account or server changed during creation";
constexpr std::string_view kChangedBeforeBootstrap = "team project account or server changed before bootstrap";
constexpr std::string_view kVerificationRequired = "bootstrap-ready-verification-required";

// No answer at all, or one that could not be read: the server may or may
// not have acted on the request.
bool is_ambiguous(const server::ServerError& error) {
    return error.kind == server::ServerError::Kind::Network ||
           error.kind == server::ServerError::Kind::Serialization;
}

bool string_member_is(const nlohmann::json& value, const char* key, std::string_view expected) {
    if (!value.is_object()) return false;
    auto it = value.find(key);
    return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// Named locals across the co_await: GCC 12 destroys some temporaries of an
// awaited full-expression twice.
runtime::Task<std::expected<nlohmann::json, server::ServerError>> call(const server::TavikServerClient& client,
                                                                       const server::AccountBearer& bearer,
                                                                       std::string method, std::string path,
                                                                       std::optional<nlohmann::json> body) {
    auto answer = co_await client.team_api_with_account(bearer, std::move(method), std::move(path), std::move(body));
    co_return answer;
}

runtime::Task<std::expected<void, std::string>> verify_bootstrap(const server::TavikServerClient& client,
                                                                 const server::AccountBearer& bearer,
                                                                 const std::string& team_id,
                                                                 const std::string& project_id) {
    if (!co_await client.account_bearer_is_current(bearer)) {
        co_return std::unexpected(std::string("team project account or server changed before verification"));
    }
    std::string method = "GET";
    std::string path = "/v0/collab/projects/" + project_id + "/bootstrap";
    std::optional<nlohmann::json> none;
    auto record = co_await call(client, bearer, std::move(method), std::move(path), std::move(none));
    if (!co_await client.account_bearer_is_current(bearer)) {
        co_return std::unexpected(std::string("team project account or server changed during verification"));
    }
    if (!record) {
        log::warn(kTeamOpenLogTarget, "team project bootstrap outcome remains ambiguous",
                  {{"team_id", team_id}, {"project_id", project_id}, {"error", record.error().to_string()}});
        co_return std::unexpected(std::string(kVerificationRequired));
    }
    if (string_member_is(*record, "project_id", project_id) && string_member_is(*record, "sync_state", "ready") &&
        string_member_is(*record, "owner_team_id", team_id)) {
        co_return std::expected<void, std::string>();
    }
    co_return std::unexpected(std::string("team project bootstrap verification returned different data"));
}

}  // namespace

std::expected<OwnedClaimState, std::string> owned_claim_state(const nlohmann::json& response,
                                                              std::string_view project_id) {
    if (!string_member_is(response, "project_id", project_id)) {
        return std::unexpected(std::string("team project create response returned a different project_id"));
    }
    if (string_member_is(response, "sync_state", "ready")) return OwnedClaimState::Ready;
    if (string_member_is(response, "sync_state", "pending")) return OwnedClaimState::Pending;
    return std::unexpected(std::string("team project create response returned an invalid sync_state"));
}

nlohmann::json owned_project_initial_canvas() {
    nlohmann::json tab = {{"id", "tab-1"},
                          {"title", "Workspace 1"},
                          {"graph", {{"nodes", nlohmann::json::array()}, {"edges", nlohmann::json::array()}}},
                          {"view", {{"x", 0}, {"y", 0}, {"zoom", 1}}}};
    return nlohmann::json{{"version", 3}, {"activeTabId", "tab-1"}, {"tabs", nlohmann::json::array({tab})}};
}

Result<void> persist_owned_initial_canvas(const std::optional<std::string>& entry_path, const nlohmann::json& canvas) {
    if (!entry_path || entry_path->empty()) {
        return std::unexpected(TavikError::edit_rejected("team project has no local workspace path"));
    }
    const fs::path tavik_dir = fs::path(*entry_path).parent_path();
    if (tavik_dir.empty()) {
        return std::unexpected(TavikError::edit_rejected("team project workspace path has no .tavik directory"));
    }
    const fs::path target = tavik_dir / "ai-studio" / "space-graph.json";
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        return std::unexpected(
            TavikError::io("create " + target.parent_path().string() + ": " + ec.message()));
    }
    std::string text;
    try {
        text = canvas.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(TavikError::serialization(e.what()));
    }
    auto written = utils::write_bytes_atomic_blocking(target, text, std::nullopt);
    if (!written) {
        const auto* io = written.error().as<utils::AtomicWriteError::Io>();
        const std::string why = io != nullptr ? io->source.message() : written.error().to_string();
        return std::unexpected(TavikError::io("write " + target.string() + ": " + why));
    }
    return {};
}

runtime::Task<std::expected<void, std::string>> finalize_owned_project_with_retry_inner(
    const server::TavikServerClient& client, const server::AccountBearer& bearer, std::string team_id,
    std::string project_id, nlohmann::json project_state, nlohmann::json canvas, bool verify_on_conflict) {
    std::optional<std::string> last_error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!co_await client.account_bearer_is_current(bearer)) {
            co_return std::unexpected(std::string(kChangedBeforeBootstrap));
        }
        nlohmann::json body = nlohmann::json::object();
        body["canvas"] = canvas;
        body["project_state"] = project_state;
        std::string method = "POST";
        std::string path = "/v0/teams/" + team_id + "/projects/" + project_id + "/bootstrap";
        std::optional<nlohmann::json> payload = std::move(body);
        auto answer = co_await call(client, bearer, std::move(method), std::move(path), std::move(payload));
        if (!co_await client.account_bearer_is_current(bearer)) {
            co_return std::unexpected(std::string("team project account or server changed during bootstrap"));
        }
        if (answer) {
            if (string_member_is(*answer, "project_id", project_id) && string_member_is(*answer, "sync_state", "ready")) {
                co_return std::expected<void, std::string>();
            }
            co_return std::unexpected(std::string("team project bootstrap returned an invalid identity or state"));
        }
        const server::ServerError& error = answer.error();
        if (is_ambiguous(error) && attempt == 0) {
            last_error = error.to_string();
            log::warn(kTeamOpenLogTarget, "retrying ambiguous team project bootstrap",
                      {{"team_id", team_id}, {"project_id", project_id}});
            continue;
        }
        if (error.is_status(409) && verify_on_conflict) {
            co_return co_await verify_bootstrap(client, bearer, team_id, project_id);
        }
        co_return std::unexpected(error.to_string());
    }
    co_return std::unexpected(last_error.value_or("team project bootstrap failed"));
}

namespace {

runtime::Task<Result<void>> write_link(const TeamProjectRequest& request, const std::string& canonical_id,
                                       const server::AccountBearer& bearer, const char* bootstrap_state) {
    fs::path root = request.root;
    std::string project_id = canonical_id;
    std::string team_id = request.team_id;
    std::optional<std::string> origin = bearer.base_url;
    std::optional<std::string> account = bearer.user_id;
    std::optional<std::string> state = std::string(bootstrap_state);
    auto written = co_await write_team_ownership_to_workspace(std::move(root), std::move(project_id),
                                                              std::move(team_id), std::move(origin),
                                                              std::move(account), std::move(state));
    co_return written;
}

// Steps after the local project exists; any failure closes it again.
runtime::Task<std::expected<void, std::string>> bootstrap(const server::TavikServerClient& client,
                                                          const TeamLocalSide& local,
                                                          const server::AccountBearer& bearer,
                                                          const TeamProjectRequest& request,
                                                          const std::string& canonical_id) {
    nlohmann::json canvas = owned_project_initial_canvas();
    if (!co_await client.account_bearer_is_current(bearer)) {
        co_return std::unexpected(std::string(kChangedBeforeBootstrap));
    }
    auto marked = co_await write_link(request, canonical_id, bearer, "pending");
    if (!marked) co_return std::unexpected(marked.error().to_string());
    std::string state_id = canonical_id;
    auto state = co_await local.project_state(std::move(state_id));
    if (!state) co_return std::unexpected(std::move(state.error()));
    auto entry = co_await local.entry_path();
    if (auto persisted = persist_owned_initial_canvas(entry, canvas); !persisted) {
        co_return std::unexpected(persisted.error().to_string());
    }
    std::string team_id = request.team_id;
    std::string project_id = canonical_id;
    nlohmann::json sent_canvas = canvas;
    auto finalised = co_await finalize_owned_project_with_retry_inner(client, bearer, std::move(team_id),
                                                                      std::move(project_id), std::move(*state),
                                                                      std::move(sent_canvas), false);
    if (!finalised) co_return std::unexpected(std::move(finalised.error()));
    auto linked = co_await write_link(request, canonical_id, bearer, "ready");
    if (!linked) co_return std::unexpected(linked.error().to_string());
    std::string sync_id = canonical_id;
    std::string sync_team = request.team_id;
    auto synced = co_await local.configure_sync(std::move(sync_id), std::move(sync_team), bearer);
    if (!synced) co_return std::unexpected(std::move(synced.error()));
    co_return std::expected<void, std::string>();
}

}  // namespace

runtime::Task<std::expected<types::ProjectState, std::string>> init_team_directory_project(
    const server::TavikServerClient& client, const TeamLocalSide& local, TeamProjectRequest request) {
    log::info(kTeamOpenLogTarget, "init_team_directory_project",
              {{"root", request.root.string()},
               {"name", request.name},
               {"team_id", request.team_id},
               {"project_id", request.project_id}});
    auto gate = co_await create_local_project_gate().lock();

    if (auto named = local.validate_name(request.name); !named) co_return std::unexpected(named.error().to_string());
    const auto parsed = types::project_model::ProjectId::parse(request.project_id);
    if (!parsed) co_return std::unexpected("invalid team project_id: " + parsed.error());
    const std::string canonical_id = parsed->to_string();
    // The id travels in request paths: it must stay one plain segment.
    if (!server::is_path_safe_id(request.team_id)) {
        co_return std::unexpected("invalid team id: \"" + request.team_id + "\"");
    }
    if (co_await local.project_open()) {
        co_return std::unexpected(TavikError::edit_rejected("A project is already open").to_string());
    }
    auto captured = co_await client.capture_account_bearer();
    if (!captured) {
        co_return std::unexpected("could not authenticate Team project creation: " + captured.error().to_string());
    }
    const server::AccountBearer bearer = std::move(*captured);

    std::optional<OwnedClaimState> claim;
    std::optional<std::string> last_error;
    for (int attempt = 0; attempt < 2 && !claim; ++attempt) {
        if (!co_await client.account_bearer_is_current(bearer)) {
            co_return std::unexpected(std::string(kChangedDuringCreation));
        }
        std::string method = "POST";
        std::string path = "/v0/teams/" + request.team_id + "/projects/create";
        std::optional<nlohmann::json> body = nlohmann::json{{"project_id", canonical_id}, {"name", request.name}};
        auto answer = co_await call(client, bearer, std::move(method), std::move(path), std::move(body));
        if (!co_await client.account_bearer_is_current(bearer)) {
            co_return std::unexpected(std::string(kChangedDuringCreation));
        }
        if (answer) {
            auto state = owned_claim_state(*answer, canonical_id);
            if (!state) co_return std::unexpected(std::move(state.error()));
            claim = *state;
            break;
        }
        if (!is_ambiguous(answer.error())) co_return std::unexpected(answer.error().to_string());
        last_error = answer.error().to_string();
        if (attempt == 0) {
            log::warn(kTeamOpenLogTarget, "retrying ambiguous team project create",
                      {{"team_id", request.team_id}, {"project_id", canonical_id}});
        }
    }
    if (!claim) co_return std::unexpected(last_error.value_or("team project creation failed"));

    ServerLink link;
    link.project_id = canonical_id;
    link.ownership_kind = "team";
    link.team_id = request.team_id;
    link.server_origin = bearer.base_url;
    link.account_id = bearer.user_id;
    link.bootstrap_state = "pending";

    Result<void> local_result;
    fs::path probe = request.root;
    const std::optional<std::string> existing = co_await local.read_project_id(std::move(probe));
    if (existing && *existing == canonical_id) {
        local_result = co_await write_link(request, canonical_id, bearer, "pending");
        if (local_result) {
            fs::path root = request.root;
            std::string team_id = request.team_id;
            local_result = co_await local.reopen_local(std::move(root), std::move(team_id));
        }
    } else {
        std::string id = canonical_id;
        local_result = co_await local.create_local(request, std::move(id), std::move(link));
    }
    if (!local_result) {
        if (*claim == OwnedClaimState::Pending) {
            if (co_await client.account_bearer_is_current(bearer)) {
                std::string method = "DELETE";
                std::string path = "/v0/teams/" + request.team_id + "/projects/" + canonical_id + "/pending";
                std::optional<nlohmann::json> none;
                auto withdrawn = co_await call(client, bearer, std::move(method), std::move(path), std::move(none));
                if (!withdrawn) {
                    log::error(kTeamOpenLogTarget,
                               "failed to cancel pending team ownership after local project creation failed",
                               {{"team_id", request.team_id},
                                {"project_id", canonical_id},
                                {"compensation", withdrawn.error().to_string()}});
                }
            } else {
                log::error(kTeamOpenLogTarget, "skipped pending Team claim compensation after account or server change",
                           {{"team_id", request.team_id}, {"project_id", canonical_id}});
            }
        }
        co_return std::unexpected(local_result.error().to_string());
    }

    auto booted = co_await bootstrap(client, local, bearer, request, canonical_id);
    if (!booted) {
        auto closed = co_await local.close_project();
        if (!closed) {
            log::error(kTeamOpenLogTarget, "failed to reset local project after bootstrap failure",
                       {{"project_id", canonical_id}, {"close_error", closed.error().to_string()}});
        }
        co_return std::unexpected(std::move(booted.error()));
    }
    co_return co_await local.current_project();
}

std::expected<ClaimedTeamRoot, std::string> claim_or_resume_team_project_root(
    state::local_project_repository::SqliteProjectRepository& repository, const TeamRootClaims& claims,
    std::string_view name, const types::project_model::ProjectId& project_id,
    const std::optional<fs::path>& parent_path) {
    auto registered = repository.resolve_project_location(project_id);
    if (!registered) return std::unexpected(registered.error().to_string());
    if (*registered) return ClaimedTeamRoot{**registered, false};
    // A catalogue that cannot answer does not make a folder taken: the
    // claim itself still refuses a folder that exists.
    TakenTest taken = [&repository](const fs::path& path) {
        auto known = repository.path_is_registered(path);
        return known && *known;
    };
    Result<fs::path> claimed = parent_path ? claims.claim_in_parent(*parent_path, name, taken)
                                           : claims.claim_managed(name, taken);
    if (!claimed) return std::unexpected(claimed.error().to_string());
    return ClaimedTeamRoot{std::move(*claimed), true};
}

runtime::Task<std::expected<types::ProjectState, std::string>> create_managed_team_project(
    const server::TavikServerClient& client, const TeamLocalSide& local,
    std::expected<state::local_project_repository::SqliteProjectRepository*, std::string> catalog,
    const TeamRootClaims& claims, ManagedTeamProjectRequest request) {
    log::info(kTeamOpenLogTarget, "create_managed_team_project",
              {{"name", request.name},
               {"team_id", request.team_id},
               {"project_id", request.project_id},
               {"parent_path", request.parent_path ? request.parent_path->string() : std::string()}});
    if (auto named = local.validate_name(request.name); !named) co_return std::unexpected(named.error().to_string());
    if (!catalog) co_return std::unexpected("Project repository error: " + catalog.error());
    const auto parsed = types::project_model::ProjectId::parse(request.project_id);
    if (!parsed) co_return std::unexpected("invalid team project_id: " + parsed.error());
    auto root = claim_or_resume_team_project_root(**catalog, claims, request.name, *parsed, request.parent_path);
    if (!root) co_return std::unexpected(std::move(root.error()));
    TeamProjectRequest inner{root->folder, request.name, request.team_id, request.project_id, request.settings};
    auto made = co_await init_team_directory_project(client, local, std::move(inner));  // named argument: see above
    if (!made && root->newly_claimed) claims.remove_empty_claim(root->folder);
    co_return made;
}

}  // namespace tavik::commands::project
