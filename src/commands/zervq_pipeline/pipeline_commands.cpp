#include "commands/zervq_pipeline/pipeline_commands.hpp"

#include <utility>

#include "ai_studio/zervq_pipeline.hpp"
#include "commands/zervq_pipeline/json_response.hpp"
#include "commands/zervq_pipeline/submissions.hpp"
#include "commands/zervq_pipeline/transfer_commands.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::zervq_pipeline {

namespace {

using Answer = std::expected<nlohmann::json, std::string>;

// The farm's default route: `path` on the checked base with a fresh client.
std::expected<PipelineRequest, std::string> default_request(const std::string& base_url, std::string_view path,
                                                            std::string method) {
    auto http = client();
    if (!http) return std::unexpected(std::move(http.error()));
    auto url = endpoint(base_url, path);
    if (!url) return std::unexpected(std::move(url.error()));
    server::Request request;
    request.method = std::move(method);
    request.url = url->href();
    return PipelineRequest{std::move(*http), std::move(request)};
}

Answer send_for_json(std::expected<PipelineRequest, std::string> prepared) {
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return json_response(std::move(*prepared));
}

}  // namespace

runtime::Task<Answer> zervq_pipeline_config() { co_return nlohmann::json(nullptr); }

runtime::Task<Answer> zervq_pipeline_tasks(std::string base_url, std::optional<nlohmann::json> transport) {
    auto work = [base_url = std::move(base_url), transport = std::move(transport)]() -> Answer {
        if (transport) return send_for_json(http_request(base_url, *transport));
        return send_for_json(default_request(base_url, "/api/farm/tasks", "GET"));
    };
    auto sent = runtime::spawn_blocking(std::move(work));
    co_return co_await std::move(sent);
}

runtime::Task<Answer> zervq_pipeline_submit(std::string base_url, nlohmann::json request, nlohmann::json identity,
                                            std::optional<nlohmann::json> transport) {
    auto id = submission_id(identity, request);
    if (!id) co_return std::unexpected(std::move(id.error()));
    std::string body = compact_json(request);
    if (body.size() > kMaxBodyBytes) co_return std::unexpected(std::string("Zerv-Q submission exceeds 2 MiB"));
    auto data = utils::data_dir();
    if (!data) co_return std::unexpected(data.error().to_string());
    const std::filesystem::path folder = *data / "zervq-poc";

    nlohmann::json record{{"baseUrl", base_url}, {"identity", identity}, {"request", request}};
    if (transport) record["transport"] = *transport;
    // The record is stored before the base URL is looked at: a transport
    // submission whose first call was refused stays blocked, since nobody
    // can tell afterwards whether a farm took it.
    auto recording = [folder, id = *id, record = std::move(record), has_transport = transport.has_value()] {
        return record_submission(folder, id, record, has_transport);
    };
    auto recorded_task = runtime::spawn_blocking(std::move(recording));
    auto recorded = co_await std::move(recorded_task);
    if (!recorded) co_return std::unexpected(std::move(recorded.error()));
    if (recorded->replay) co_return std::move(*recorded->replay);

    auto sending = [base_url = std::move(base_url), transport, body = std::move(body)]() -> Answer {
        if (transport) return send_for_json(http_request(base_url, *transport));
        auto prepared = default_request(base_url, "/api/farm/jobs", "POST");
        if (prepared) {
            prepared->request.headers.emplace_back("X-PC-Monitor", "dashboard");
            prepared->request.json_body = body;  // sent with "Content-Type: application/json"
        }
        return send_for_json(std::move(prepared));
    };
    auto sent_task = runtime::spawn_blocking(std::move(sending));
    auto sent = co_await std::move(sent_task);
    if (!sent || !transport) co_return sent;
    auto stored = co_await store_submission_answer(folder, *id, *sent);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return sent;
}

Result<void> register_pipeline_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::optional;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "zervq_pipeline_config", &zervq_pipeline_config));
    each(ipc::bind_command(dispatcher, "zervq_pipeline_tasks", &zervq_pipeline_tasks, json<std::string>("baseUrl"),
                           optional<nlohmann::json>("transport")));
    each(ipc::bind_command(dispatcher, "zervq_pipeline_submit", &zervq_pipeline_submit, json<std::string>("baseUrl"),
                           json<nlohmann::json>("request"), json<nlohmann::json>("identity"),
                           optional<nlohmann::json>("transport")));
    each(ipc::bind_command(dispatcher, "zervq_pipeline_upload", &zervq_pipeline_upload, json<std::string>("baseUrl"),
                           json<std::string>("filePath"), json<nlohmann::json>("transport")));
    each(ipc::bind_command(dispatcher, "zervq_pipeline_result", &zervq_pipeline_result, json<std::string>("baseUrl"),
                           json<std::string>("jobId"), json<nlohmann::json>("result"),
                           optional<nlohmann::json>("transport")));
    return each.result();
}

}  // namespace tavik::commands::zervq_pipeline
