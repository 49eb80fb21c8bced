#pragma once
// A team's administration as the product server keeps it, added to a
// stand-in on demand, for teams the test adds:
//
//   GET    /v0/teams/{t}/members            [{"user_id","role"}], joining order
//   DELETE /v0/teams/{t}/members/{u}        204; "me" is the caller; 404 for a non-member
//   GET    /v0/teams/{t}/roles              [{"role_id", …the created body}]
//   POST   /v0/teams/{t}/roles              the body (an object) stored as "role-N"
//   PATCH  /v0/teams/{t}/roles/{r}          the body's keys set on the role
//   DELETE /v0/teams/{t}/roles/{r}          204
//   GET    /v0/teams/{t}/invites            [{"invite_id","label","email","role","code","invited_by"}]
//   POST   /v0/teams/{t}/invites            {"label","email","role"} stored as "invite-N"
//   DELETE /v0/teams/{t}/invites/{i}        204
//   GET    /v0/teams/{t}/farm/pipelines     [{"slug","mark"}] (mark null when clear)
//   PUT    /v0/teams/{t}/farm/pipelines/{s}/mark   {"image"} stored: {"slug","mark"}
//   DELETE /v0/teams/{t}/farm/pipelines/{s}/mark   204
//
// One rule for all: 401 without a known bearer, 404 for a team or item the
// stand-in does not hold, 403 for a caller who is not a member, 422 for a
// body of the wrong shape.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInTeamAdmin {
public:
    static std::shared_ptr<StandInTeamAdmin> install(ProductServerStandIn& server);

    // A team whose members are `accounts` (the first as "owner", the rest
    // "member") and whose farm has the pipelines `slugs`.
    void add_team(const std::string& team_id, const std::vector<std::string>& accounts,
                  const std::vector<std::string>& slugs = {});
    // The team as stored: {"members","roles","pipelines"}.
    nlohmann::json team(const std::string& team_id) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
