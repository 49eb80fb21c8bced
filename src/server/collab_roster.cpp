#include "server/collab_roster.hpp"

#include <algorithm>

namespace tavik::server::collab::roster {

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool same_peer(const nlohmann::json& peer, const nlohmann::json& id) {
    const nlohmann::json* own = member(peer, "user_id");
    return own != nullptr && *own == id;
}

}  // namespace

nlohmann::json Roster::apply(const nlohmann::json& frame) {
    const nlohmann::json* type = member(frame, "type");
    const nlohmann::json* user = member(frame, "user");
    const nlohmann::json* id = user ? member(*user, "user_id") : nullptr;
    if (type == nullptr || !type->is_string()) return snapshot();
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "welcome") {
        const nlohmann::json* peers = member(frame, "peers");
        peers_.clear();
        if (peers != nullptr && peers->is_array()) peers_.assign(peers->begin(), peers->end());
        const nlohmann::json* you = member(frame, "you");
        you_ = you ? std::optional<nlohmann::json>(*you) : std::nullopt;
    } else if (kind == "peer_joined" && user != nullptr) {
        const bool known = id != nullptr && std::ranges::any_of(peers_, [&](const auto& p) { return same_peer(p, *id); });
        if (!known) peers_.push_back(*user);
    } else if (kind == "peer_left" && id != nullptr) {
        std::erase_if(peers_, [&](const auto& p) { return same_peer(p, *id); });
    }
    return snapshot();
}

nlohmann::json Roster::snapshot() const {
    nlohmann::json peers = nlohmann::json::array();
    for (const auto& peer : peers_) peers.push_back(peer);
    return {{"peers", std::move(peers)}, {"you", you_.value_or(nullptr)}};
}

}  // namespace tavik::server::collab::roster
