#include "commands/agent_jobs/agent_jobs.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_jobs.hpp"
#include "server/client.hpp"

namespace tavik::commands::agent_jobs {

namespace {

namespace jobs = tavik::server::agent_jobs;
using ClientRef = std::shared_ptr<server::TavikServerClient>;
using JsonAnswer = runtime::Task<std::expected<nlohmann::json, std::string>>;

JsonAnswer page(ClientRef client, std::string session_id, jobs::PageKind kind, std::optional<std::string> position) {
    auto answer = co_await jobs::agent_jobs_page(*client, std::move(session_id), kind, std::move(position));
    co_return shown(std::move(answer));
}

JsonAnswer agent_list_jobs(ClientRef client, std::string session_id, std::optional<std::string> cursor) {
    return page(std::move(client), std::move(session_id), jobs::PageKind::Jobs, std::move(cursor));
}

JsonAnswer agent_job_events(ClientRef client, std::string session_id, std::optional<std::string> after) {
    return page(std::move(client), std::move(session_id), jobs::PageKind::Events, std::move(after));
}

JsonAnswer agent_jobs_capabilities(ClientRef client) {
    std::string path = "/v0/agent/jobs/capabilities";
    std::string method = "GET";
    auto answer = co_await jobs::agent_job_request(*client, std::move(path), std::move(method));
    co_return shown(std::move(answer));
}

JsonAnswer agent_cancel_job(ClientRef client, std::string session_id, std::string job_id,
                            std::optional<bool> forfeit_started) {
    auto path = jobs::cancel_path(session_id, job_id, forfeit_started.value_or(false));
    if (!path) co_return std::unexpected(path.error().to_string());
    std::string ready = std::move(*path);
    std::string method = "POST";
    auto answer = co_await jobs::agent_job_request(*client, std::move(ready), std::move(method));
    co_return shown(std::move(answer));
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::optional;
    const auto client = ipc::arg::state<server::TavikServerClient>("serverClient");
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "agent_list_jobs", &agent_list_jobs, client, json<std::string>("sessionId"),
                           optional<std::string>("cursor")));
    each(ipc::bind_command(dispatcher, "agent_job_events", &agent_job_events, client, json<std::string>("sessionId"),
                           optional<std::string>("after")));
    each(ipc::bind_command(dispatcher, "agent_jobs_capabilities", &agent_jobs_capabilities, client));
    each(ipc::bind_command(dispatcher, "agent_cancel_job", &agent_cancel_job, client, json<std::string>("sessionId"),
                           json<std::string>("jobId"), optional<bool>("forfeitStarted")));
    return each.result();
}

}  // namespace tavik::commands::agent_jobs
