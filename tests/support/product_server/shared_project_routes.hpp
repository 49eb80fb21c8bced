#pragma once
// Team projects as the team side of the product server hands them to a
// device, added to a stand-in on demand:
//
//   GET /v0/collab/projects/{id}/bootstrap  a team project of the stand-in
//        (put_team_project) as an owned bootstrap: project_id,
//        project_kind "owned", sync_state, owner_team_id, project_state,
//        canvas; 404 for any other project (only shared, or unknown)
//   GET /v0/collab/projects/{id}/teams      the access answer {"teams": […]}:
//        the owning team's entry (ownership_kind "owned") of a team project,
//        then one granted entry per share; 404 when neither exists
//   GET /v0/collab/projects/{id}/canvas     {"envelope": …} of a share; 404
//        when the project is shared to no team
//   GET /v0/teams/{team}/projects/{id}/grants        {"grants": [{user_id, level}]}
//   PUT /v0/teams/{team}/projects/{id}/grants/{user} {"level"}: sets it
//   DELETE the same grant route: removes it
//   GET /v0/teams/{team}/projects/{id}/reviews       {"reviews": [...]}
//
// Every route answers 401 without a known bearer.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInSharedProjects {
public:
    static std::shared_ptr<StandInSharedProjects> install(ProductServerStandIn& server);

    // `project_id` shared to `team_id` with the canvas `envelope`.
    void share(const std::string& project_id, const std::string& team_id, nlohmann::json envelope);
    // The access answer of `project_id` is `answer` as given from now on.
    void set_access(const std::string& project_id, nlohmann::json answer);
    void add_review(const std::string& team_id, const std::string& project_id, nlohmann::json review);
    // {"grants": […]} of the team's project as stored.
    nlohmann::json grants(const std::string& team_id, const std::string& project_id) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
