#include "server/tasks.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/download_cache.hpp"
#include "server/path_segment.hpp"
#include "server/tasks_api.hpp"
#include "server/tasks_codec.hpp"
#include "server/teams.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::server {

ServerError server_error_from_status(std::uint16_t status, std::string_view body) {
    if (status == 401) return ServerError::unauthorized();
    if (status == 403) {
        const auto value = nlohmann::json::parse(body, nullptr, false);
        if (value.is_object()) {
            auto detail = value.find("detail");
            if (detail != value.end() && detail->is_string()) return ServerError::forbidden(detail->get<std::string>());
        }
        return ServerError::forbidden(std::string(body));
    }
    return ServerError::bad_status(status, std::string(body));
}

namespace {

// The code point at `at` when it is White_Space, and its length in bytes;
// 0 when it is not.
std::size_t white_space_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char first = byte(0);
    if (first == ' ' || (first >= 0x09 && first <= 0x0D)) return 1;
    if (first == 0xC2 && left >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (left < 3) return 0;
    const unsigned cp = ((first & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    if ((first & 0xF0u) != 0xE0u || (byte(1) & 0xC0u) != 0x80u || (byte(2) & 0xC0u) != 0x80u) return 0;
    const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                       cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return space ? 3 : 0;
}

}  // namespace

std::optional<std::string> extract_data_payload(std::string_view event) {
    std::string out;
    std::size_t start = 0;
    while (start < event.size()) {
        const std::size_t end = event.find('\n', start);
        std::string_view line = event.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A carriage return goes with its line feed; an unterminated last
        // line keeps what it has.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        start = end == std::string_view::npos ? event.size() : end + 1;
        if (!line.starts_with("data:")) continue;
        std::string_view payload = line.substr(5);
        std::size_t skip = 0;
        while (skip < payload.size()) {
            const std::size_t width = white_space_at(payload, skip);
            if (width == 0) break;
            skip += width;
        }
        payload.remove_prefix(skip);
        if (!out.empty()) out.push_back('\n');
        out.append(payload);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> connect_refusal_message(const ServerError& error) {
    switch (error.kind) {
        case ServerError::Kind::Unauthorized:
        case ServerError::Kind::NotAuthenticated:
        case ServerError::Kind::BadStatus:
            return error.to_string();
        case ServerError::Kind::Forbidden:
            return error.message;
        default:
            return std::nullopt;
    }
}

void emit_done(platform::AppHandle* app, std::string_view task_id, bool ok, std::optional<std::string> error) {
    if (app == nullptr) return;
    auto payload = json::to_value(TaskDoneEvent{std::string(task_id), ok, std::move(error)});
    if (payload) app->emit_all(kTaskDoneEvent, *payload);
}

}  // namespace tavik::server

namespace tavik::server::tasks {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::server::tasks";
constexpr std::chrono::seconds kCreateTimeout{30};
constexpr std::chrono::seconds kStreamTimeout{600};

void add_client_version(Request& request) {
    request.headers.emplace_back("X-Tavik-Client-Version", std::string(kAppVersion));
}

runtime::Task<std::expected<HttpResponse, ServerError>> user_send(const Client& client, std::string method,
                                                                  std::string path, bool client_version) {
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    if (client_version) add_client_version(*request);
    Request ready = std::move(*request);
    co_return co_await client.send(std::move(ready));
}

std::string duration_text(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + "s";
    return std::to_string(wait.count()) + "ms";
}

// The uncertain retry around one creation attempt; `once` sends a copy of
// the body each time.
template <class Once>
Answer<TaskRecord> retry_uncertain(Once once, WaitClock clock) {
    const auto start = clock.now();
    std::uint32_t count = 0;
    for (;;) {
        auto attempt = co_await once();
        if (attempt || !is_uncertain(attempt.error())) co_return attempt;
        if (clock.now() - start >= kUncertainRetryLimit) co_return attempt;
        const auto wait = uncertain_retry_delay(count);
        log::warn(kLogTarget, "generation task creation outcome uncertain, retrying with the same key",
                  {{"error", attempt.error().debug_string()}, {"wait", duration_text(wait)}});
        co_await clock.sleep(wait);
        if (count != UINT32_MAX) ++count;
    }
}

}  // namespace

TaskCreateBody new_create_body(std::string type, nlohmann::json params, std::optional<std::string> project_id,
                               std::optional<std::string> session_id, std::optional<nlohmann::json> chat_job,
                               std::optional<std::string> credential_team_id) {
    return TaskCreateBody{std::move(type),      std::move(params),  std::move(project_id),
                          std::move(session_id), std::move(chat_job), std::nullopt,
                          std::move(credential_team_id), utils::Uuid::v4().to_string()};
}

std::string create_body_text(const TaskCreateBody& body) {
    auto text = json::to_text(body);
    if (text) return std::move(*text);
    // Only a text that is not UTF-8 fails to write; send it replaced.
    auto tree = json::to_value(body);
    return tree ? tree->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : std::string("{}");
}

WaitClock WaitClock::system() {
    return WaitClock{[] { return std::chrono::steady_clock::now(); },
                     [](std::chrono::milliseconds wait) { return runtime::sleep_for(wait); }};
}

std::chrono::milliseconds uncertain_retry_delay(std::uint32_t count) {
    const std::chrono::milliseconds grown{150 << std::min<std::uint32_t>(count, 4)};
    return std::min(grown, std::chrono::milliseconds(2000));
}

bool is_uncertain(const ServerError& error) {
    if (error.kind == ServerError::Kind::Network) return true;
    return error.kind == ServerError::Kind::BadStatus && (error.status == 409 || (error.status >= 500 && error.status <= 599));
}

std::expected<std::string, ServerError> task_route(std::string_view task_id) {
    auto segment = path_segment(task_id, "task id");
    if (!segment) return segment;
    return "/v0/tasks/" + *segment;
}

Answer<TaskRecord> create_task_once(const Client& client, TaskCreateBody body) {
    std::string method = "POST";
    std::string path = "/v0/tasks";
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    add_client_version(*request);
    request->timeout = kCreateTimeout;
    request->json_body = create_body_text(body);
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return parse_response<TaskRecord>(*answer);
}

Answer<TaskRecord> create_task_with_uncertain_retry(const Client& client, TaskCreateBody body, WaitClock clock) {
    const Client* self = &client;
    auto once = [self, &body]() { return create_task_once(*self, body); };
    co_return co_await retry_uncertain(once, std::move(clock));
}

Answer<TaskRecord> create_task_scoped(const Client& client, std::string task_type, nlohmann::json params,
                                      std::optional<std::string> project_id, std::optional<std::string> session_id,
                                      std::optional<std::string> credential_team_id, WaitClock clock) {
    const TaskCreateBody body = new_create_body(std::move(task_type), std::move(params), std::move(project_id),
                                                std::move(session_id), std::nullopt, std::move(credential_team_id));
    const Client* self = &client;
    auto attempt = [self, &body, &clock]() { return create_task_with_uncertain_retry(*self, body, clock); };
    co_return co_await client.with_auth_retry(attempt);
}

Answer<TaskRecord> create_task_once_with_account(const Client& client, const AccountBearer& account,
                                                 TaskCreateBody body) {
    Request request = teams::account_request(account, "POST", "/v0/tasks");
    add_client_version(request);
    request.timeout = kCreateTimeout;
    request.json_body = create_body_text(body);
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return parse_response<TaskRecord>(*answer);
}

Answer<TaskRecord> create_task_with_uncertain_retry_for_account(const Client& client, const AccountBearer& account,
                                                                TaskCreateBody body, WaitClock clock) {
    const Client* self = &client;
    const AccountBearer* bearer = &account;
    auto once = [self, bearer, &body]() { return create_task_once_with_account(*self, *bearer, body); };
    co_return co_await retry_uncertain(once, std::move(clock));
}

Answer<TaskRecord> create_task_with_account(const Client& client, const AccountBearer& account,
                                            std::string task_type, nlohmann::json params,
                                            std::optional<std::string> project_id,
                                            std::optional<std::string> session_id,
                                            std::optional<nlohmann::json> chat_job,
                                            std::optional<std::string> credential_team_id, WaitClock clock) {
    if (chat_job) {
        std::string method = "GET";
        std::string path = "/v0/agent/jobs/capabilities";
        std::optional<nlohmann::json> none;
        auto capabilities = co_await client.team_api_with_account(account, std::move(method), std::move(path),
                                                                  std::move(none));
        if (!capabilities) co_return std::unexpected(std::move(capabilities.error()));
        const auto version = capabilities->is_object() ? capabilities->find("version") : capabilities->end();
        const bool keeps_jobs =
            capabilities->is_object() && version != capabilities->end() && version->is_number_unsigned() && *version == 1;
        if (!keeps_jobs) {
            co_return std::unexpected(ServerError::bad_status(501, "Server does not support persistent chat jobs"));
        }
    }
    TaskCreateBody body = new_create_body(std::move(task_type), std::move(params), std::move(project_id),
                                          std::move(session_id), std::move(chat_job), std::move(credential_team_id));
    co_return co_await create_task_with_uncertain_retry_for_account(client, account, std::move(body),
                                                                    std::move(clock));
}

Answer<TaskRecord> get_task_once(const Client& client, std::string task_id) {
    auto route = task_route(task_id);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::string method = "GET";
    auto answer = co_await user_send(client, std::move(method), std::move(*route), true);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return parse_response<TaskRecord>(*answer);
}

Answer<TaskRecord> get_task(const Client& client, std::string task_id) {
    const Client* self = &client;
    auto once = [self, &task_id]() { return get_task_once(*self, task_id); };
    co_return co_await client.with_auth_retry(once);
}

Answer<std::uint32_t> active_generation_count_once(const Client& client) {
    std::string method = "GET";
    std::string path = "/v0/tasks/active-count?category=generation";
    auto answer = co_await user_send(client, std::move(method), std::move(path), false);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto count = parse_response<ActiveCountResponse>(*answer);
    if (!count) co_return std::unexpected(std::move(count.error()));
    co_return count->count;
}

Answer<std::uint32_t> active_generation_count(const Client& client) {
    const Client* self = &client;
    auto once = [self]() { return active_generation_count_once(*self); };
    co_return co_await client.with_auth_retry(once);
}

Answer<void> connect_task_stream_once(const Client& client, std::string task_id,
                                      std::function<bool(std::string_view)> on_bytes) {
    auto route = task_route(task_id);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::string method = "GET";
    std::string path = *route + "/stream";
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    log::info(kLogTarget, "[gen-sse] connecting to " + request->url);
    request->timeout = kStreamTimeout;
    // The head comes before the first body byte: only a 2xx body goes to the
    // caller, a refusal's text is kept (bounded) for its error.
    auto status = std::make_shared<long>(0);
    auto refusal = std::make_shared<std::string>();
    request->on_answer_head = [status](long code, const Headers&) { *status = code; };
    request->body_sink = [status, refusal, on_bytes = std::move(on_bytes)](std::string_view bytes) {
        if (*status >= 200 && *status <= 299) return on_bytes ? on_bytes(bytes) : true;
        if (refusal->size() < HttpClient::kMaxResponseBytes) refusal->append(bytes);
        return true;
    };
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 401) co_return std::unexpected(ServerError::not_authenticated());
    if (answer->status < 200 || answer->status > 299) {
        co_return std::unexpected(server_error_from_status(static_cast<std::uint16_t>(answer->status), *refusal));
    }
    co_return std::expected<void, ServerError>();
}

Answer<void> connect_task_stream(const Client& client, std::string task_id,
                                 std::function<bool(std::string_view)> on_bytes) {
    const Client* self = &client;
    auto once = [self, &task_id, &on_bytes]() { return connect_task_stream_once(*self, task_id, on_bytes); };
    co_return co_await client.with_auth_retry(once);
}

runtime::Task<void> poll_until_terminal(platform::AppHandle* app, const Client& client, std::string task_id,
                                        WaitClock clock) {
    constexpr std::chrono::milliseconds kInterval{2000};
    constexpr std::chrono::milliseconds kLongest{30000};
    std::chrono::milliseconds backoff = kInterval;
    for (;;) {
        auto task = co_await get_task(client, task_id);
        if (!task) {
            log::warn(kLogTarget, "[gen-sse] task " + task_id + " still unreachable: " + task.error().to_string() +
                                      "; retrying in " + duration_text(backoff));
            co_await clock.sleep(backoff);
            backoff = std::min(backoff * 2, kLongest);
            continue;
        }
        backoff = kInterval;
        const TaskProgressEvent progress{task_id,           task->status,     task->progress,
                                         task->progress_message, task->result_url, task->error};
        if (app != nullptr) {
            if (auto payload = json::to_value(progress)) app->emit_all(kTaskProgressEvent, *payload);
        }
        // Only these exact (case-sensitive) statuses end a task.
        if (task->status == "completed") {
            emit_done(app, task_id, true, std::nullopt);
            co_return;
        }
        if (task->status == "failed" || task->status == "cancelled") {
            emit_done(app, task_id, false, task->error);
            co_return;
        }
        co_await clock.sleep(kInterval);
    }
}

std::optional<std::filesystem::path> cached_path(const std::filesystem::path& folder, std::string_view stem) {
    // The result cache's own lookup: the same extensions, no links, no
    // empty files.
    return server::cached_path(folder, stem);
}

}  // namespace tavik::server::tasks
