#pragma once
// A team project's AI Studio workspaces as the product server keeps them,
// added to a stand-in on demand (without it the stand-in answers only an
// empty collection for a team project it holds):
//
//   GET  /v0/collab/projects/{id}/workspaces        the stored records, oldest first
//   POST /v0/collab/projects/{id}/workspaces        {"create_id","title","scope",
//        "participant_user_ids"}: a new record at revision 0 ("team-ws-1" …);
//        the same create_id again answers the record it made
//   GET  /v0/collab/projects/{id}/workspaces/{ws}   one record
//   POST /v0/collab/projects/{id}/workspaces/{ws}/commits
//        {"expected_revision","document"[, "title", "commit_id"]}: the record at
//        revision + 1 with that document; a stale expected_revision is 409
//        {"detail":{"code":"workspace_revision_conflict","current_revision":N}}
//
// The server rules, in one place: 401 without a known bearer; 404 for a
// project the stand-in does not hold as a team project, or an unknown
// workspace; 403 for writes while the team project's access is "view";
// 422 for a body without its required members.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInTeamWorkspaces {
public:
    // Serves the routes above on `server` for as long as `server` lives.
    static std::shared_ptr<StandInTeamWorkspaces> install(ProductServerStandIn& server);

    // Stores `record` (its "workspace_id" names it) as the project's own.
    void put(std::string project_id, nlohmann::json record);
    std::optional<nlohmann::json> workspace(std::string_view project_id, std::string_view workspace_id) const;
    // Every stored record of the project, oldest first.
    nlohmann::json collection(std::string_view project_id) const;
    // Later creations take the workspace id the product server derives from
    // the create_id (UUID v5, URL namespace, "tavik:workspace-create:workspace:"
    // and the create_id), as a device does offline, instead of "team-ws-N".
    void name_creations_by_create_id();
    // Commits the server took, all projects together.
    std::size_t commits_taken() const;
    // Creations the server took (a repeated create_id not counted again).
    std::size_t creations_taken() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
