#pragma once
// The hosted agent's session routes, as the product server serves them:
//
//   POST   /v0/agent/sessions                 {"project_id","title"?}: a new
//          session {"session_id","project_id","title","created_at",
//          "updated_at"} ("New chat" without a title)
//   GET    /v0/agent/sessions/{project}       that project's sessions, oldest
//          first
//   DELETE /v0/agent/sessions/{session}/delete  {} (404 for an unknown one)
//   GET    /v0/agent/memory?store&project_id&query   {"entries":[…]} of the
//          store and project whose key or content holds the query
//   PUT    /v0/agent/memory                   a MemoryWriteBody: written with
//          revision+1 when expected_revision is the entry's (0: new), 409
//          otherwise; delete true removes it
//   GET    /v0/agent/history/{session}/cards  {"graph","updated_at"}
//   PUT    /v0/agent/history/{session}/cards  {"base_updated_at","graph"}:
//          409 {"detail":"stale"} unless the base is the current time (or
//          there is none yet); else stored with a new time
//   GET    /v0/agent/history/{session}/media  {"media":[ids]} of put_media
//   GET    /v0/agent/history/{session}/media/{id}  the bytes of put_media
//   PATCH  /v0/agent/history/{session}/media/{id}  {"media_id","metadata"}
//   POST   /v0/agent/sessions/{s}/jobs/{j}/cancel  {"cancelled": j,
//          "forfeit_started": bool}
//   POST   /v0/agent/chat/steer               {"accepted": true}; the body
//          is kept
//
// All answer 401 without a known bearer. Ids arrive as one escaped segment
// each and are decoded.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInAgentChat {
public:
    static std::shared_ptr<StandInAgentChat> install(ProductServerStandIn& server);

    // The bytes GET …/media/{id} answers for that session's item.
    void put_media(std::string session_id, std::string media_id, std::string bytes);
    // GETs of one media item so far.
    std::size_t media_downloads() const;
    // Bodies POSTed to /v0/agent/chat/steer, in order.
    std::vector<nlohmann::json> steer_bodies() const;
    // The memory entry of store/project/key, if any ({"content","revision"}).
    std::optional<nlohmann::json> memory_entry(const std::string& store, const std::string& project_id,
                                               const std::string& key) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
