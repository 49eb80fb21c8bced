#include "commands/generation/session_commands.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_studio/generation_account.hpp"
#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/sessions.hpp"

namespace tavik::commands::generation {

namespace {

namespace srv = tavik::server;
using ClientRef = std::shared_ptr<srv::TavikServerClient>;
using SessionRef = std::shared_ptr<state::ProjectSession>;
template <class T>
using Answered = runtime::Task<std::expected<T, std::string>>;

Answered<srv::SessionView> gen_get_session(ClientRef client, std::string session_id) {
    auto view = co_await srv::sessions::get_gen_session(*client, std::move(session_id));
    co_return shown(std::move(view));
}

Answered<srv::SessionRecord> gen_update_session(ClientRef client, std::string session_id,
                                                std::optional<std::string> phase,
                                                std::optional<nlohmann::json> artifacts) {
    srv::SessionUpdateBody body{std::move(phase), std::move(artifacts)};
    auto record = co_await srv::sessions::update_gen_session(*client, std::move(session_id), std::move(body));
    co_return shown(std::move(record));
}

// Runs `call` with the account captured for the window's project, and
// answers only while that account is still the signed-in one there.
template <class T, class Call>
Answered<T> bound_to_project(platform::AppHandle* app, SessionRef session, ClientRef client, std::string project_id,
                             Call call) {
    auto account = co_await ai_studio::capture_generation_project_account(app, std::move(session), *client,
                                                                          std::move(project_id));
    if (!account) co_return std::unexpected(std::move(account.error()));
    auto answer = co_await call(*client, *account);
    if (!answer) co_return std::unexpected(answer.error().to_string());
    auto current = co_await ai_studio::require_generation_account_current(*client, *account);
    if (!current) co_return std::unexpected(std::move(current.error()));
    co_return std::move(*answer);
}

Answered<std::vector<srv::SessionRecord>> gen_list_sessions(platform::AppHandle* app, SessionRef session,
                                                            ClientRef client, std::string project_id) {
    auto call = [project_id](const srv::TavikServerClient& c, const srv::AccountBearer& account) {
        return srv::sessions::list_gen_sessions_with_account(c, account, project_id);
    };
    auto answer = co_await bound_to_project<std::vector<srv::SessionRecord>>(app, std::move(session),
                                                                             std::move(client), project_id, call);
    co_return answer;
}

Answered<srv::SessionRecord> gen_create_session(platform::AppHandle* app, SessionRef session, ClientRef client,
                                                std::string project_id, std::string kind,
                                                std::optional<nlohmann::json> source_ref, nlohmann::json params) {
    srv::SessionCreateBody body{project_id, std::move(kind), std::move(source_ref), std::move(params)};
    auto call = [body = std::move(body)](const srv::TavikServerClient& c, const srv::AccountBearer& account) {
        return srv::sessions::create_gen_session_with_account(c, account, body);
    };
    auto answer = co_await bound_to_project<srv::SessionRecord>(app, std::move(session), std::move(client),
                                                                project_id, call);
    co_return answer;
}

Answered<std::uint32_t> gen_delete_sessions_by_project(platform::AppHandle* app, SessionRef session,
                                                       ClientRef client, std::string project_id) {
    auto call = [project_id](const srv::TavikServerClient& c, const srv::AccountBearer& account) {
        return srv::sessions::delete_gen_sessions_by_project_with_account(c, account, project_id);
    };
    auto answer = co_await bound_to_project<std::uint32_t>(app, std::move(session), std::move(client), project_id,
                                                           call);
    co_return answer;
}

}  // namespace

Result<void> register_session_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::optional;
    const auto client = ipc::arg::state<srv::TavikServerClient>("serverClient");
    const auto app = ipc::arg::app("app");
    const auto session = ipc::arg::session("state");
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "gen_create_session", &gen_create_session, app, session, client,
                           json<std::string>("projectId"), json<std::string>("kind"),
                           optional<nlohmann::json>("sourceRef"), json<nlohmann::json>("params")));
    each(ipc::bind_command(dispatcher, "gen_get_session", &gen_get_session, client, json<std::string>("sessionId")));
    each(ipc::bind_command(dispatcher, "gen_update_session", &gen_update_session, client,
                           json<std::string>("sessionId"), optional<std::string>("phase"),
                           optional<nlohmann::json>("artifacts")));
    each(ipc::bind_command(dispatcher, "gen_list_sessions", &gen_list_sessions, app, session, client,
                           json<std::string>("projectId")));
    each(ipc::bind_command(dispatcher, "gen_delete_sessions_by_project", &gen_delete_sessions_by_project, app,
                           session, client, json<std::string>("projectId")));
    return each.result();
}

}  // namespace tavik::commands::generation
