#pragma once
// Generation sessions on the server (/v0/sessions): a server project's
// sessions, each with its generation tasks. Get and update go to the
// configured server with the current bearer; list, create and delete go
// with a captured account's bearer to that account's server. Every call is
// one attempt: 200 is the only success, 401 and 403 are Unauthorized.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "server/task_records.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {

class TavikServerClient;
struct AccountBearer;

struct SessionRecord {
    std::string session_id;
    std::string project_id;
    std::string kind;
    std::optional<nlohmann::json> source_ref;  // written as null when none
    nlohmann::json params;
    std::string phase;
    nlohmann::json artifacts;
    std::string created_at;
    std::string updated_at;
};

struct SessionView {
    SessionRecord session;
    std::vector<TaskRecord> tasks;
};

struct SessionCreateBody {
    std::string project_id;
    std::string kind;
    std::optional<nlohmann::json> source_ref;  // left out when none
    nlohmann::json params;
};

struct SessionUpdateBody {
    std::optional<std::string> phase;
    std::optional<nlohmann::json> artifacts;
};

struct DeletedResp {
    std::uint32_t deleted = 0;
};

namespace sessions {

runtime::Task<std::expected<SessionView, ServerError>> get_gen_session(const TavikServerClient& client,
                                                                       std::string session_id);
runtime::Task<std::expected<SessionRecord, ServerError>> update_gen_session(const TavikServerClient& client,
                                                                            std::string session_id,
                                                                            SessionUpdateBody body);
runtime::Task<std::expected<std::vector<SessionRecord>, ServerError>> list_gen_sessions_with_account(
    const TavikServerClient& client, const AccountBearer& account, std::string project_id);
runtime::Task<std::expected<SessionRecord, ServerError>> create_gen_session_with_account(
    const TavikServerClient& client, const AccountBearer& account, SessionCreateBody body);
runtime::Task<std::expected<std::uint32_t, ServerError>> delete_gen_sessions_by_project_with_account(
    const TavikServerClient& client, const AccountBearer& account, std::string project_id);

}  // namespace sessions

}  // namespace tavik::server

namespace tavik::json {

template <>
struct Codec<server::SessionRecord> : Record<server::SessionRecord, "SessionRecord"> {
    using R = server::SessionRecord;
    static constexpr auto fields = std::tuple{
        field<"session_id">(&R::session_id), field<"project_id">(&R::project_id), field<"kind">(&R::kind),
        field<"source_ref">(&R::source_ref),  field<"params">(&R::params),         field<"phase">(&R::phase),
        field<"artifacts">(&R::artifacts),    field<"created_at">(&R::created_at), field<"updated_at">(&R::updated_at)};
};

template <>
struct Codec<server::SessionView> : Record<server::SessionView, "SessionView"> {
    using R = server::SessionView;
    static constexpr auto fields = std::tuple{field<"session">(&R::session), field<"tasks">(&R::tasks)};
};

template <>
struct Codec<server::SessionCreateBody> : Record<server::SessionCreateBody, "SessionCreateBody"> {
    using R = server::SessionCreateBody;
    static constexpr auto fields =
        std::tuple{field<"project_id">(&R::project_id), field<"kind">(&R::kind),
                   field<"source_ref">(&R::source_ref).skip_if_absent(), field<"params">(&R::params)};
};

template <>
struct Codec<server::SessionUpdateBody> : Record<server::SessionUpdateBody, "SessionUpdateBody"> {
    using R = server::SessionUpdateBody;
    static constexpr auto fields = std::tuple{field<"phase">(&R::phase).skip_if_absent(),
                                              field<"artifacts">(&R::artifacts).skip_if_absent()};
};

template <>
struct Codec<server::DeletedResp> : Record<server::DeletedResp, "DeletedResp"> {
    using R = server::DeletedResp;
    static constexpr auto fields = std::tuple{field<"deleted">(&R::deleted)};
};

}  // namespace tavik::json

// Compiled once, in sessions.cpp.
TAVIK_JSON_EXTERN(tavik::server::SessionRecord);
TAVIK_JSON_EXTERN(tavik::server::SessionView);
TAVIK_JSON_EXTERN(tavik::server::SessionCreateBody);
TAVIK_JSON_EXTERN(tavik::server::SessionUpdateBody);
TAVIK_JSON_EXTERN(tavik::server::DeletedResp);
