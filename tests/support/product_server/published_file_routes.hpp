#pragma once
// Published files as the product server keeps them, added to a stand-in on
// demand, with a content host that serves the bytes without a bearer:
//
//   POST   /v0/collab/projects/{p}/published-files/stage   a staged record
//          ("pf-1", "pf-2" …); a known transfer id answers its record as it
//          stands
//   PUT    …/published-files/{f}/content   the body must have the declared
//          length and SHA-256 (else 422); staged -> verified
//   POST   …/published-files/{f}/ready     verified -> ready (else 409)
//   GET    …/published-files               the ready files not in the trash
//   GET    …/published-files/trash         the ready files in the trash
//   GET    …/published-files/{f}           one record
//   PATCH  …/published-files/{f}           {"display_name"}: renamed
//   GET    …/published-files/{f}/download  {"published_file_id",
//          "download_url", "expires_in_seconds": 300}
//   POST   …/published-files/{f}/trash, …/restore; DELETE …/published-files/{f}
//   GET    /published-content/{f}          the bytes, no bearer
//
// Every /v0 route answers 401 without a known bearer and 404 for a file of
// another project or an unknown one. Records carry the project id the
// route names and the team set with set_owner_team.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInPublishedFiles {
public:
    static std::shared_ptr<StandInPublishedFiles> install(ProductServerStandIn& server);

    // The owner_team_id of the records made from now on (none: null).
    void set_owner_team(std::optional<std::string> team_id);
    // A ready file the server already holds.
    std::string put_ready_file(const std::string& project_id, const std::string& display_name, std::string content);
    // The record as stored, or null.
    nlohmann::json record(const std::string& published_file_id) const;
    // The bytes the content host serves for the file from now on (the
    // record keeps its hash and size).
    void replace_content(const std::string& published_file_id, std::string content);
    // How many PUTs of content arrived.
    std::size_t uploads() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
