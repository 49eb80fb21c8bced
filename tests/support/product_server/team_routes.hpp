#pragma once
// Teams as the product server keeps them, added to a stand-in on demand:
//
//   POST  /v0/teams        {"name"}: a new team {"team_id","name"} owned by
//                          the caller (team ids "team-1", "team-2" …)
//   GET   /v0/teams        the caller's teams, oldest first
//   PATCH /v0/teams/{id}   {"name"}: the renamed team; 404 for another
//                          account's team or an unknown one
//
// Every route answers 401 without a known bearer and 422 for a body
// without a string "name".

#include <memory>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInTeams {
public:
    // Serves the routes above on `server` for as long as `server` lives.
    static std::shared_ptr<StandInTeams> install(ProductServerStandIn& server);

    // Every team as stored: [{"team_id","name","owner"}], oldest first.
    nlohmann::json teams() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
