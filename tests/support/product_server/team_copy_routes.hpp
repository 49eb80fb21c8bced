#pragma once
// Copying a personal project into a team, as the product server serves it:
//
//   PUT  /v0/projects/{p}/team-copy-files/{sha256}?team_id=t   one frozen
//        file as the raw body: 400 without team_id, 411 when Content-Length
//        is not the body's length, 422 when the body's SHA-256 is not the
//        path's; else stored (once per content) and {"file_id", "sha256",
//        "size_bytes"}
//   POST /v0/projects/{source}/team-copy                      the copy
//        request: {"project_id", "team_id", "sync_state": "ready", "name"}
//        from its body, unless a test set another acknowledgement
//
// Both answer 401 without a known bearer. A test may hold an upload (its
// answer waits five minutes: a process killed meanwhile never hears it) or
// drop one (503, nothing stored).

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInTeamCopy {
public:
    static std::shared_ptr<StandInTeamCopy> install(ProductServerStandIn& server);

    // Uploads after the first `stored` ones are held, the next one only.
    void hold_upload_after(std::size_t stored);
    // The next upload is answered 503 and not stored.
    void drop_next_upload();
    // The answer of the copy requests from now on (none: the echo above).
    void set_acknowledgement(std::optional<nlohmann::json> ack);

    // sha256 → bytes, per destination project.
    std::map<std::string, std::string> files(const std::string& project_id) const;
    // Upload requests that arrived (held and dropped ones too).
    std::size_t uploads_received() const;
    // Uploads stored, counted per content (a resent file counts again).
    std::size_t uploads_stored() const;
    // The copy requests' bodies, in order.
    std::vector<nlohmann::json> copy_requests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
