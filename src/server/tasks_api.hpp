#pragma once
// The generation tasks API under /v0/tasks (implemented in tasks.cpp,
// tasks_list.cpp and tasks_cancel.cpp).
//
// A creation must never make a second task when an answer was lost: the
// body carries one idempotency key made when it is built, and every attempt
// of that creation (the retries of an uncertain outcome and the attempt
// after re-authentication) sends the same key. An outcome is uncertain when
// no readable answer came back or the server answered 409 or 5xx; those are
// repeated after 150 ms doubling to 2 s, until 360 s have passed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "server/task_records.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::tasks {

struct TaskCreateBody {
    std::string type;
    nlohmann::json params;
    std::optional<std::string> project_id;
    std::optional<std::string> session_id;
    std::optional<nlohmann::json> chat_job;
    std::optional<std::vector<std::string>> input_urls;  // only when not empty
    std::optional<std::string> credential_team_id;
    std::string idempotency_key;  // a v4 UUID, hyphenated lower case
};

// A body with a new idempotency key.
TaskCreateBody new_create_body(std::string type, nlohmann::json params, std::optional<std::string> project_id,
                               std::optional<std::string> session_id, std::optional<nlohmann::json> chat_job,
                               std::optional<std::string> credential_team_id);
// The body's JSON text, keys in the order above.
std::string create_body_text(const TaskCreateBody& body);

// The waits of the retry and poll loops; tests replace both.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep;
    static WaitClock system();
};

// The wait before retry `count` (0-based): 150 ms doubling, at most 2 s.
std::chrono::milliseconds uncertain_retry_delay(std::uint32_t count);
// Whether a failed creation may have reached the server.
bool is_uncertain(const ServerError& error);
inline constexpr std::chrono::seconds kUncertainRetryLimit{360};

template <class T>
using Answer = runtime::Task<std::expected<T, ServerError>>;
using Client = TavikServerClient;

Answer<TaskRecord> create_task_once(const Client& client, TaskCreateBody body);
Answer<TaskRecord> create_task_with_uncertain_retry(const Client& client, TaskCreateBody body, WaitClock clock);
// The signed-in user's creation: a new body, the uncertain retry, and one
// re-authentication after NotAuthenticated that sends the same body again.
Answer<TaskRecord> create_task_scoped(const Client& client, std::string task_type, nlohmann::json params,
                                      std::optional<std::string> project_id, std::optional<std::string> session_id,
                                      std::optional<std::string> credential_team_id, WaitClock clock);

Answer<TaskRecord> create_task_once_with_account(const Client& client, const AccountBearer& account,
                                                 TaskCreateBody body);
Answer<TaskRecord> create_task_with_uncertain_retry_for_account(const Client& client, const AccountBearer& account,
                                                                TaskCreateBody body, WaitClock clock);
// With a chat job, the account's server must first say it keeps chat jobs
// (capabilities "version" the integer 1), else BadStatus 501. No
// re-authentication on this path.
Answer<TaskRecord> create_task_with_account(const Client& client, const AccountBearer& account,
                                            std::string task_type, nlohmann::json params,
                                            std::optional<std::string> project_id,
                                            std::optional<std::string> session_id,
                                            std::optional<nlohmann::json> chat_job,
                                            std::optional<std::string> credential_team_id, WaitClock clock);

Answer<TaskRecord> get_task_once(const Client& client, std::string task_id);
Answer<TaskRecord> get_task(const Client& client, std::string task_id);

Answer<std::vector<TaskRecord>> list_tasks_once(const Client& client, std::uint32_t limit,
                                                std::optional<std::vector<std::string>> graph_result_ids);
Answer<std::vector<TaskRecord>> list_tasks_for_result_slots(const Client& client, std::uint32_t limit,
                                                            std::optional<std::vector<std::string>> graph_result_ids);
// "/v0/tasks?limit=…&category=generation[&graph_result_ids=…]".
std::string list_tasks_path(std::uint32_t limit, const std::optional<std::vector<std::string>>& graph_result_ids);

Answer<void> cancel_task_once(const Client& client, std::string task_id, bool forfeit_started);
Answer<void> cancel_task(const Client& client, std::string task_id, bool forfeit_started);

Answer<std::uint32_t> active_generation_count_once(const Client& client);
Answer<std::uint32_t> active_generation_count(const Client& client);

// The task's progress stream. The blocking HTTP client cannot hand over an
// unread response, so the caller's `on_bytes` takes the body of a 2xx
// answer as it arrives (answering false stops it); the result comes when
// the stream ends, at the latest after 600 s. A refused stream is the
// status's error, as parse_response maps it.
Answer<void> connect_task_stream_once(const Client& client, std::string task_id,
                                      std::function<bool(std::string_view)> on_bytes);
Answer<void> connect_task_stream(const Client& client, std::string task_id,
                                 std::function<bool(std::string_view)> on_bytes);

// Polls get_task every 2 s, telling the page "gen-task-progress" after each
// read and "gen-task-done" at a final status; while the task cannot be
// read, it waits 2 s doubling to 30 s. Ends only at a final status.
runtime::Task<void> poll_until_terminal(platform::AppHandle* app, const Client& client, std::string task_id,
                                        WaitClock clock);

// A non-empty regular file (not followed through a link) in `folder` named
// `stem` + one of .png .jpg .mp4 .mov .bin .webp .webm; the first in
// listing order. None when the folder cannot be listed.
std::optional<std::filesystem::path> cached_path(const std::filesystem::path& folder, std::string_view stem);

// "/v0/tasks/{id}" with the id as one segment.
std::expected<std::string, ServerError> task_route(std::string_view task_id);

}  // namespace tavik::server::tasks

namespace tavik::json {

template <>
struct Codec<server::tasks::TaskCreateBody> : Record<server::tasks::TaskCreateBody, "TaskCreateBody"> {
    using T = server::tasks::TaskCreateBody;
    static constexpr auto fields = std::tuple{
        field<"type">(&T::type),
        field<"params">(&T::params),
        field<"project_id">(&T::project_id).skip_if_absent(),
        field<"session_id">(&T::session_id).skip_if_absent(),
        field<"chat_job">(&T::chat_job).skip_if_absent(),
        field<"input_urls">(&T::input_urls).skip_if_absent(),
        field<"credential_team_id">(&T::credential_team_id).skip_if_absent(),
        field<"idempotency_key">(&T::idempotency_key),
    };
};

}  // namespace tavik::json

// Compiled once, in tasks_api.cpp.
TAVIK_JSON_EXTERN(tavik::server::tasks::TaskCreateBody);
