#pragma once
// A team project's members as the product server keeps them, added to a
// stand-in on demand:
//
//   GET    /v0/collab/projects/{p}/members       {"project_id","team_id","members":[…]}
//   PUT    /v0/collab/projects/{p}/members/{u}   adds {u} with "view" access (or keeps
//                                                its record): {"project_id","team_id","member"}
//   DELETE /v0/collab/projects/{p}/members/{u}   204; 404 for someone not a member
//
// Every route answers 401 without a known bearer and 404 for a project the
// test did not add. Member records carry every key a member has, metrics
// null, in the server's order.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInProjectMembers {
public:
    // Serves the routes above on `server` for as long as `server` lives.
    static std::shared_ptr<StandInProjectMembers> install(ProductServerStandIn& server);

    // A project owned by `team_id`, with no members yet.
    void add_project(const std::string& project_id, const std::string& team_id);
    // A member record as the server writes it, for `user_id`.
    static nlohmann::json member_record(const std::string& user_id, const std::string& added_by = "owner-1");
    // Adds or replaces `record` (its "user_id") in the project's list.
    void put_member(const std::string& project_id, nlohmann::json record);
    // The project's members as stored, in joining order.
    nlohmann::json members(const std::string& project_id) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
