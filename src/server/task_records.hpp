#pragma once
// The generation task records the tasks API answers and the page events
// that follow a task: "gen-task-progress" and "gen-task-done".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {

// Written with every key, an absent value as null, in this order.
struct TaskRecord {
    std::string task_id;
    std::string type;
    std::string status;
    std::optional<std::string> session_id;
    std::optional<double> progress;
    std::optional<std::string> progress_message;
    std::optional<std::string> result_url;
    std::optional<nlohmann::json> result_metadata;
    std::optional<nlohmann::json> params;
    std::optional<std::string> error;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;

    friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};

struct TaskProgressEvent {
    std::string task_id;
    std::string status;
    std::optional<double> progress;
    std::optional<std::string> progress_message;  // also read as "message"
    std::optional<std::string> result_url;
    std::optional<std::string> error;

    friend bool operator==(const TaskProgressEvent&, const TaskProgressEvent&) = default;
};

struct TaskDoneEvent {
    std::string task_id;
    bool ok = false;
    std::optional<std::string> error;  // null when none
};

struct ActiveCountResponse {
    std::uint32_t count = 0;
};

inline constexpr std::string_view kTaskProgressEvent = "gen-task-progress";
inline constexpr std::string_view kTaskDoneEvent = "gen-task-done";

// The data of one server-sent event (the text before its blank line): the
// payloads of its "data:" lines, each without its leading white space,
// joined by line feeds; none when that is empty.
std::optional<std::string> extract_data_payload(std::string_view event);

struct ServerError;
// What the page hears when a task's stream was refused: the display text of
// Unauthorized, NotAuthenticated and BadStatus, a Forbidden's message alone;
// none for every failure that is not a refusal (network, local, session).
std::optional<std::string> connect_refusal_message(const ServerError& error);

// "gen-task-done" with a TaskDoneEvent to every window; a failure to emit
// is ignored.
void emit_done(platform::AppHandle* app, std::string_view task_id, bool ok, std::optional<std::string> error);

}  // namespace tavik::server

namespace tavik::json {

template <>
struct Codec<server::TaskRecord> : Record<server::TaskRecord, "TaskRecord"> {
    using T = server::TaskRecord;
    static constexpr auto fields = std::tuple{
        field<"task_id">(&T::task_id),
        field<"type">(&T::type),
        field<"status">(&T::status),
        field<"session_id">(&T::session_id),
        field<"progress">(&T::progress),
        field<"progress_message">(&T::progress_message),
        field<"result_url">(&T::result_url),
        field<"result_metadata">(&T::result_metadata),
        field<"params">(&T::params),
        field<"error">(&T::error),
        field<"created_at">(&T::created_at),
        field<"updated_at">(&T::updated_at),
    };
};

template <>
struct Codec<server::TaskProgressEvent> : Record<server::TaskProgressEvent, "TaskProgressEvent"> {
    using T = server::TaskProgressEvent;
    static constexpr auto fields = std::tuple{
        field<"task_id">(&T::task_id),
        field<"status">(&T::status),
        field<"progress">(&T::progress),
        field<"progress_message", alias<"message">>(&T::progress_message),
        field<"result_url">(&T::result_url),
        field<"error">(&T::error),
    };
};

template <>
struct Codec<server::TaskDoneEvent> : Record<server::TaskDoneEvent, "TaskDoneEvent"> {
    using T = server::TaskDoneEvent;
    static constexpr auto fields =
        std::tuple{field<"task_id">(&T::task_id), field<"ok">(&T::ok), field<"error">(&T::error)};
};

template <>
struct Codec<server::ActiveCountResponse> : Record<server::ActiveCountResponse, "ActiveCountResponse"> {
    using T = server::ActiveCountResponse;
    static constexpr auto fields = std::tuple{field<"count">(&T::count)};
};

}  // namespace tavik::json

// Compiled once, in task_records.cpp.
TAVIK_JSON_EXTERN(tavik::server::TaskRecord);
TAVIK_JSON_EXTERN(tavik::server::TaskProgressEvent);
TAVIK_JSON_EXTERN(tavik::server::TaskDoneEvent);
TAVIK_JSON_EXTERN(tavik::server::ActiveCountResponse);
