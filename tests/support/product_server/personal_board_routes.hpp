#pragma once
// The Personal Board as the product server keeps it, one revisioned
// document per server project, on the creative-space routes:
//
//   GET  /v0/creative-assets/spaces/personal-shots?project_id=  404 until a
//        board exists, then {"project_id", "revision", "document"}
//   POST /v0/creative-assets/spaces/personal-shots/bootstrap  {"project_id",
//        "request_id", "document"}: revision 1; 409 when a board exists
//   PUT  /v0/creative-assets/spaces/personal-shots  {"project_id",
//        "request_id", "expected_revision", "document"}: the next revision;
//        409 "revision_conflict" when the expected revision is not the
//        current one
//
// Installed instead of the echoing space routes of creative_asset_routes.
// Tests can seed a board, read what was stored, count the requests per
// route and make the next write answer a stale revision.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

class StandInPersonalBoards {
public:
    static std::shared_ptr<StandInPersonalBoards> install(ProductServerStandIn& server);

    void put(const std::string& project_id, std::uint64_t revision, nlohmann::json document);
    // {"revision", "document"} of the stored board, or null.
    nlohmann::json board(const std::string& project_id) const;
    // Requests taken so far: "GET", "POST bootstrap", "PUT".
    std::size_t count(const std::string& kind) const;
    // The next PUT stores the document but answers the revision it was given.
    void answer_stale_once();
    // The next bootstrap fails with 500 (after another writer's board is put
    // in place when `other` is given).
    void fail_bootstrap_once(std::optional<nlohmann::json> other);

private:
    HttpReply handle(const HttpRequest& request, const std::string& kind);

    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::uint64_t, nlohmann::json>> boards_;
    std::map<std::string, std::size_t> counts_;
    bool stale_once_ = false;
    bool fail_bootstrap_ = false;
    std::optional<nlohmann::json> other_board_;
};

}  // namespace tavik::test
