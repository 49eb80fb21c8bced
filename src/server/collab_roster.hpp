#pragma once
// The people connected to the same team project, as the server reports
// them in "welcome", "peer_joined" and "peer_left" frames. Peers are told
// apart by their "user_id" member, compared as JSON values (a text id and a
// numeric one never match; a peer without one matches nothing).

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::server::collab::roster {

class Roster {
public:
    // Updates from one frame (other types change nothing) and answers the
    // snapshot.
    nlohmann::json apply(const nlohmann::json& frame);
    // {"peers": [...], "you": value or null}
    nlohmann::json snapshot() const;

private:
    std::vector<nlohmann::json> peers_;
    std::optional<nlohmann::json> you_;
};

}  // namespace tavik::server::collab::roster
