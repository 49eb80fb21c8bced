#pragma once
// The members of the team project open in the calling window: list, add
// and remove. Each call fixes the project (team-owned in the local
// catalogue) and the signed-in user before asking the server and checks
// both again once it answered; the answer is read strictly (an unknown key,
// a value out of range, another project or team, a user listed twice) and
// nothing of a refused answer reaches the page. The list falls back on the
// last list kept on this device when the server cannot be reached.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_members {

template <class T = void>
using Checked = std::expected<T, std::string>;

// One member as the page receives it.
struct ProjectMember {
    std::string user_id;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> avatar_url;
    std::string team_role;
    std::string project_access;
    std::string joined_at;  // as the server wrote it
    std::string added_by_user_id;
    std::optional<std::uint64_t> assigned_shot_count;
    std::optional<std::uint64_t> completed_shot_count;
    std::optional<double> progress_percent;
    std::optional<std::string> schedule_risk;
    nlohmann::json active_session;
    std::optional<std::string> recent_activity_at;
    nlohmann::json token_usage;
};

// One member as the server sends it; every key but `email` and `avatar_url`
// is required, the metrics too (null allowed).
struct ProjectMemberWire {
    std::string user_id;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> avatar_url;
    std::string team_role;
    std::string project_access;
    std::string joined_at;
    std::string added_by_user_id;
    nlohmann::json assigned_shot_count;
    nlohmann::json completed_shot_count;
    nlohmann::json progress_percent;
    nlohmann::json schedule_risk;
    nlohmann::json active_session;
    nlohmann::json recent_activity_at;
    nlohmann::json token_usage;

    Checked<ProjectMember> validate() const;
};

struct ProjectMembersEnvelope {
    std::string project_id;
    std::string team_id;
    std::vector<ProjectMemberWire> members;
};

struct ProjectMemberEnvelope {
    std::string project_id;
    std::string team_id;
    ProjectMemberWire member;
};

// 1-128 bytes, trimmed, no control character ("Workspace ID must be 1-128
// characters"), then only ASCII letters, digits, "-" and "_" ("{label}
// contains unsafe path characters").
Checked<> validate_member_user_id(std::string_view id, std::string_view label);

// The server's answers, read and checked against the project id text and
// the owning team the request was made for.
Checked<std::vector<ProjectMember>> parse_list_response(const nlohmann::json& value, std::string_view project_id,
                                                        std::string_view team_id);
Checked<ProjectMember> parse_add_response(const nlohmann::json& value, std::string_view project_id,
                                          std::string_view team_id, std::string_view user_id);
// The same read from the answer's text, where a key given twice is refused
// (a parsed tree has already kept only one of them).
Checked<std::vector<ProjectMember>> parse_list_text(std::string_view text, std::string_view project_id,
                                                    std::string_view team_id);
Checked<ProjectMember> parse_add_text(std::string_view text, std::string_view project_id, std::string_view team_id,
                                      std::string_view user_id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_members

template <>
struct tavik::json::Codec<tavik::commands::project_members::ProjectMember>
    : tavik::json::Record<tavik::commands::project_members::ProjectMember, "ProjectMember"> {
    using R = tavik::commands::project_members::ProjectMember;
    static constexpr auto fields = std::tuple{
        field<"userId">(&R::user_id),
        field<"name">(&R::name),
        field<"email">(&R::email),
        field<"avatarUrl">(&R::avatar_url),
        field<"teamRole">(&R::team_role),
        field<"projectAccess">(&R::project_access),
        field<"joinedAt">(&R::joined_at),
        field<"addedByUserId">(&R::added_by_user_id),
        field<"assignedShotCount">(&R::assigned_shot_count),
        field<"completedShotCount">(&R::completed_shot_count),
        field<"progressPercent">(&R::progress_percent),
        field<"scheduleRisk">(&R::schedule_risk),
        field<"activeSession">(&R::active_session),
        field<"recentActivityAt">(&R::recent_activity_at),
        field<"tokenUsage">(&R::token_usage),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_members::ProjectMemberWire>
    : tavik::json::Record<tavik::commands::project_members::ProjectMemberWire, "ProjectMemberWire",
                          tavik::json::strict> {
    using R = tavik::commands::project_members::ProjectMemberWire;
    static constexpr auto fields = std::tuple{
        field<"user_id">(&R::user_id),
        field<"name">(&R::name),
        field<"email">(&R::email),
        field<"avatar_url">(&R::avatar_url),
        field<"team_role">(&R::team_role),
        field<"project_access">(&R::project_access),
        field<"joined_at">(&R::joined_at),
        field<"added_by_user_id">(&R::added_by_user_id),
        field<"assigned_shot_count">(&R::assigned_shot_count),
        field<"completed_shot_count">(&R::completed_shot_count),
        field<"progress_percent">(&R::progress_percent),
        field<"schedule_risk">(&R::schedule_risk),
        field<"active_session">(&R::active_session),
        field<"recent_activity_at">(&R::recent_activity_at),
        field<"token_usage">(&R::token_usage),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_members::ProjectMembersEnvelope>
    : tavik::json::Record<tavik::commands::project_members::ProjectMembersEnvelope, "ProjectMembersEnvelope",
                          tavik::json::strict> {
    using R = tavik::commands::project_members::ProjectMembersEnvelope;
    static constexpr auto fields = std::tuple{field<"project_id">(&R::project_id), field<"team_id">(&R::team_id),
                                              field<"members">(&R::members)};
};

template <>
struct tavik::json::Codec<tavik::commands::project_members::ProjectMemberEnvelope>
    : tavik::json::Record<tavik::commands::project_members::ProjectMemberEnvelope, "ProjectMemberEnvelope",
                          tavik::json::strict> {
    using R = tavik::commands::project_members::ProjectMemberEnvelope;
    static constexpr auto fields = std::tuple{field<"project_id">(&R::project_id), field<"team_id">(&R::team_id),
                                              field<"member">(&R::member)};
};

TAVIK_JSON_EXTERN(tavik::commands::project_members::ProjectMember);
TAVIK_JSON_EXTERN(tavik::commands::project_members::ProjectMemberWire);
TAVIK_JSON_EXTERN(tavik::commands::project_members::ProjectMembersEnvelope);
TAVIK_JSON_EXTERN(tavik::commands::project_members::ProjectMemberEnvelope);
