// The product-server stand-in as a program, for the end-to-end tests that
// drive the real application: it prints its base URL on one line, serves
// until its standard input closes, then ends.
//
//   product_server_stand_in [--refresh-cookie] [--finished-task ID]... [--local-models]
//                           [--subscription-configuration JSON] [--ws-peer [--ws-frame TEXT]...]
//
// --finished-task serves a generation task of that id that has already
// finished, with its result (finished_task_routes.hpp). --local-models
// serves a sample model package and the catalogue a test puts
// (local_model_routes.hpp). --subscription-configuration makes the
// subscription runtime's configuration route answer that JSON text.
//
// With --ws-peer the base URL is the collaboration WebSocket peer's, which
// relays every other request to the stand-in; the first accepted socket is
// sent the --ws-frame texts, in order. A line "report" on standard input is
// answered with one line of JSON: the peer's upgrade paths (without their
// query, which holds the bearer), the frames it received and how the client
// ended its sockets, the teams the stand-in holds and the bodies of the
// client tool results posted to it.

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/posted_bodies.hpp"
#include "support/product_server/finished_task_routes.hpp"
#include "support/product_server/local_model_routes.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/product_server/team_routes.hpp"
#include "support/ws_peer.hpp"

namespace {

nlohmann::json tool_results(const tavik::test::ProductServerStandIn& server) {
    return tavik::test::posted_bodies(server.recorded("POST", "/v0/agent/chat/tool_result"));
}

nlohmann::json report(const tavik::test::WsPeer* peer, const tavik::test::StandInTeams& teams,
                      const tavik::test::ProductServerStandIn& server) {
    nlohmann::json out = {{"paths", nlohmann::json::array()},
                          {"received", nlohmann::json::array()},
                          {"client_closes", nlohmann::json::array()},
                          {"teams", teams.teams()},
                          {"tool_results", tool_results(server)}};
    if (!peer) return out;
    for (const auto& target : peer->targets()) out["paths"].push_back(target.substr(0, target.find('?')));
    out["received"] = peer->received();
    out["client_closes"] = peer->client_closes();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    tavik::test::ProductServerStandIn server;
    const auto teams = tavik::test::StandInTeams::install(server);
    bool with_peer = false;
    tavik::test::WsScript first;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--refresh-cookie") {
            server.set_refresh_cookie(true);
        } else if (arg == "--finished-task" && i + 1 < argc) {
            tavik::test::add_finished_generation_task(server, argv[++i]);
        } else if (arg == "--local-models") {
            tavik::test::add_local_model_catalog(server);
        } else if (arg == "--subscription-configuration" && i + 1 < argc) {
            tavik::test::HttpReply configuration;
            configuration.content_type = "application/json";
            configuration.body = argv[++i];
            server.add_route("GET", "/v0/agent/subscription-runtime/configuration",
                             [configuration](const tavik::test::HttpRequest&) { return configuration; });
        } else if (arg == "--ws-peer") {
            with_peer = true;
        } else if (arg == "--ws-frame" && i + 1 < argc) {
            first.frames.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr, "product_server_stand_in: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::unique_ptr<tavik::test::WsPeer> peer;
    if (with_peer) {
        peer = std::make_unique<tavik::test::WsPeer>(server);
        peer->script({std::move(first)});
    }
    std::cout << (peer ? peer->base_url() : server.base_url()) << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "report") std::cout << report(peer.get(), *teams, server).dump() << std::endl;
    }
    return 0;
}
