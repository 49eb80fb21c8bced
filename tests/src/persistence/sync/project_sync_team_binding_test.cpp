// The checks on a team project's durable link and the short codes team sync
// failures show: each refusal names its reason after
// "server-rebind-required: ", and activation reduces a failure to the code
// the status shows.

#include "persistence/sync/project_sync_team_binding.hpp"

#include <gtest/gtest.h>

#include "persistence/sync/project_sync_team_failure.hpp"
#include "server/client.hpp"
#include "server/server_error.hpp"

namespace tavik::commands::project {
namespace {

constexpr std::string_view kBindingTestProject = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

bridge::sidecar::ServerLink team_binding_test_link() {
    bridge::sidecar::ServerLink link;
    link.project_id = std::string(kBindingTestProject);
    link.ownership_kind = "team";
    link.team_id = "team-1";
    link.server_origin = "https://s";
    link.account_id = "acct-a";
    link.bootstrap_state = "ready";
    return link;
}

TEST(TeamWorkspaceBinding, EachBrokenLinkNamesItsReason) {
    server::AccountBearer bearer{"acct-a", "tok", "https://s", 1};
    server::AccountBearer other{"acct-b", "tok", "https://s", 1};
    struct Case {
        const char* name;
        std::function<void(bridge::sidecar::ServerLink&)> change;
        const server::AccountBearer* with;
        const char* reason;  // empty: accepted
    };
    const Case cases[] = {
        {"bound", [](auto&) {}, &bearer, ""},
        {"another project", [](auto& l) { l.project_id = "bbbbbbbb-aaaa-4aaa-8aaa-aaaaaaaaaaaa"; }, nullptr,
         "Team workspace ownership is incomplete"},
        {"personal", [](auto& l) { l.ownership_kind = "personal"; }, nullptr, "Team workspace ownership is incomplete"},
        {"no team", [](auto& l) { l.team_id = ""; }, nullptr, "Team workspace ownership is incomplete"},
        // The team id goes into request paths: it must stay one segment.
        {"team id climbing out", [](auto& l) { l.team_id = "../../x"; }, nullptr,
         "Team workspace ownership is incomplete"},
        {"team id with a query", [](auto& l) { l.team_id = "a?b="; }, nullptr, "Team workspace ownership is incomplete"},
        {"team id with a fragment", [](auto& l) { l.team_id = "a#"; }, nullptr, "Team workspace ownership is incomplete"},
        {"blank realm", [](auto& l) { l.server_origin = "  "; }, nullptr, "Team workspace has no server realm"},
        {"no account", [](auto& l) { l.account_id.reset(); }, nullptr, "Team workspace has no server account"},
        {"other realm", [](auto& l) { l.server_origin = "https://s/"; }, nullptr,
         "Team workspace belongs to a different server realm"},
        {"pending, other account", [](auto& l) { l.bootstrap_state = "pending"; }, &other,
         "Team workspace belongs to a different server account"},
        {"ready, other account", [](auto&) {}, &other, ""},
        {"pending, no bearer", [](auto& l) { l.bootstrap_state = "pending"; }, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = team_binding_test_link();
        c.change(link);
        auto checked = validate_team_workspace_binding(link, kBindingTestProject, "https://s", c.with);
        if (std::string_view(c.reason).empty()) {
            EXPECT_TRUE(checked) << checked.error().to_string();
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), TavikError::edit_rejected("server-rebind-required: " + std::string(c.reason)));
    }
    // A first binding only needs the ownership.
    auto unbound = team_binding_test_link();
    unbound.server_origin.reset();
    unbound.account_id.reset();
    EXPECT_TRUE(validate_team_workspace_ownership(unbound, kBindingTestProject));
}

TEST(TeamSyncFailure, ErrorsAndActivationCodes) {
    struct Case {
        const char* name;
        TeamSyncFailure failure;
        TavikError error;
        const char* code;
    };
    const TavikError rebind = TavikError::edit_rejected("server-rebind-required: Team workspace has no server realm");
    const TavikError conflict = TavikError(error_kind::ProjectRepository{
        "Project Sync conflict: Team Project settings cache changed during server refresh"});
    const Case cases[] = {
        {"offline", TeamSyncFailure::offline(), TavikError::io("Project Sync is offline"), "offline"},
        {"stale", TeamSyncFailure::stale_activation(),
         TavikError::edit_rejected("Project Sync activation belongs to a project that is no longer open"),
         "stale-activation"},
        {"rebind", TeamSyncFailure::app(rebind), rebind, "server-rebind-required"},
        {"conflict", TeamSyncFailure::app(conflict), conflict, "conflict"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.failure.into_tavik(), c.error);
        EXPECT_EQ(team_activation_error_message(c.failure), c.code);
    }
    const TavikError other = TavikError::io("Could not seed Team Project settings: boom");
    EXPECT_EQ(team_activation_error_message(TeamSyncFailure::app(other)), other.to_string());

    // No answer and a rate limit are offline; anything else names its step.
    EXPECT_TRUE(team_sync_server_failure("bind Team Project Sync", server::ServerError::network("down")).is_offline());
    server::ServerError slow{server::ServerError::Kind::BadStatus, "slow", 429};
    EXPECT_TRUE(team_sync_server_failure("bind Team Project Sync", slow).is_offline());
    server::ServerError refused{server::ServerError::Kind::BadStatus, "boom", 500};
    const auto named = team_sync_server_failure("seed Team Project settings", refused);
    ASSERT_NE(named.error(), nullptr);
    EXPECT_EQ(*named.error(), TavikError::io("Could not seed Team Project settings: " + refused.to_string()));
}

}  // namespace
}  // namespace tavik::commands::project
