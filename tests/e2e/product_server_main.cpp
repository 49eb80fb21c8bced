// The product-server stand-in as a program, for the end-to-end tests that
// drive the real application: it prints its base URL on one line, serves
// until its standard input closes, then ends.
//
//   product_server_stand_in [--refresh-cookie] [--finished-task ID]... [--local-models]
//                           [--subscription-configuration JSON] [--ws-peer [--ws-frame TEXT]...]
//                           [--sync-documents [--timeline-documents]] [--media-describe JSON] [--agent-chat]
//
// --agent-chat serves the hosted agent's session routes
// (agent_chat_routes.hpp), where a window makes the chat of a turn.
// --media-describe completes every "media_describe" task after one poll
// with that JSON as its "watch" answer (media_describe_routes.hpp).
// --finished-task serves a generation task of that id that has already
// finished, with its result (finished_task_routes.hpp). --local-models
// serves a sample model package and the catalogue a test puts
// (local_model_routes.hpp). --subscription-configuration makes the
// subscription runtime's configuration route answer that JSON text.
// --sync-documents serves the projects' sync documents
// (sync_document_routes.hpp), which a new team project seeds; after it,
// --timeline-documents serves the live timeline document in their place
// for that kind (timeline_document_routes.hpp), and the uploads that bind
// its files into the project's media index (collab_media_upload_routes.hpp). "sync-report {project}"
// answers {settings, timeline, timeline_commits} as the server holds them.
//
// With --ws-peer the base URL is the collaboration WebSocket peer's, which
// relays every other request to the stand-in; the first accepted socket is
// sent the --ws-frame texts, in order. A line "report" on standard input is
// answered with one line of JSON: the peer's upgrade paths (without their
// query, which holds the bearer), the frames it received and how the client
// ended its sockets, the teams the stand-in holds and the bodies of the
// client tool results posted to it, and the bodies of the local turns'
// records and server tool calls posted to it ("local_records",
// "local_tools").
//
// The production tracker's routes are always served. Lines on standard
// input drive it, each answered "ok" (or the requested JSON) on one line:
// "production-board {snapshot JSON}" puts a board for the snapshot's
// project, "production-down" and "production-up" take the tracker out of
// reach (connections cut) and back, "production-report {project id}" answers
// {board, requests, commits} for that project, and "local-turn {turn JSON}"
// makes the next local turn answer that turn (its tools, prompt and message)
// in place of the usual one-tool turn.
//
// --team-admin also serves a team's administration, a team project's members
// and its published files; "team-project {team} {project} {account}" makes
// the account the team's owner and the project's member, "team-report
// {team}" answers the team as held (members, roles, invites) and
// "published-report {file id}" one published file's record.

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/posted_bodies.hpp"
#include "support/product_server/agent_chat_routes.hpp"
#include "support/product_server/collab_media_upload_routes.hpp"
#include "support/product_server/finished_task_routes.hpp"
#include "support/product_server/media_describe_routes.hpp"
#include "support/product_server/local_model_routes.hpp"
#include "support/product_server/production_tracker_routes.hpp"
#include "support/product_server/project_member_routes.hpp"
#include "support/product_server/published_file_routes.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/product_server/sync_document_routes.hpp"
#include "support/product_server/team_admin_routes.hpp"
#include "support/product_server/team_routes.hpp"
#include "support/product_server/timeline_document_routes.hpp"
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
                          {"tool_results", tool_results(server)},
                          {"local_records", tavik::test::posted_bodies(
                                                server.recorded("POST", "/v0/agent/local-runtime/record"))},
                          {"local_tools", tavik::test::posted_bodies(
                                              server.recorded("POST", "/v0/agent/local-runtime/tool"))}};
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
    const auto tracker = tavik::test::StandInProductionTracker::install(server);
    std::shared_ptr<tavik::test::StandInSyncDocuments> documents;
    std::shared_ptr<tavik::test::StandInTimelineDocuments> timeline;
    std::shared_ptr<tavik::test::StandInCollabMediaUploads> uploads;
    std::shared_ptr<tavik::test::MediaDescribeTasks> describe;
    std::shared_ptr<tavik::test::StandInAgentChat> agent_chat;
    std::shared_ptr<tavik::test::StandInTeamAdmin> admin;
    std::shared_ptr<tavik::test::StandInProjectMembers> members;
    std::shared_ptr<tavik::test::StandInPublishedFiles> published;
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
        } else if (arg == "--media-describe" && i + 1 < argc) {
            // Every "media_describe" task runs one poll, then completes with
            // this "watch" answer.
            auto answer = nlohmann::json::parse(argv[++i], nullptr, false);
            describe = std::make_shared<tavik::test::MediaDescribeTasks>(server);
            describe->script_every_task({tavik::test::still_running(), tavik::test::completed_watch(answer)});
        } else if (arg == "--agent-chat") {
            agent_chat = tavik::test::StandInAgentChat::install(server);
        } else if (arg == "--team-admin") {
            admin = tavik::test::StandInTeamAdmin::install(server);
            members = tavik::test::StandInProjectMembers::install(server);
            published = tavik::test::StandInPublishedFiles::install(server);
        } else if (arg == "--sync-documents") {
            documents = tavik::test::StandInSyncDocuments::install(server);
        } else if (arg == "--timeline-documents" && documents) {
            timeline = tavik::test::StandInTimelineDocuments::install(server);
            // The files the timeline names go with it.
            uploads = tavik::test::StandInCollabMediaUploads::install(server);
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
        if (line.starts_with("production-board ")) {
            auto snapshot = nlohmann::json::parse(line.substr(17), nullptr, false);
            const bool usable = snapshot.is_object() && snapshot.contains("project_id");
            if (usable) {
                const std::string project = snapshot["project_id"].get<std::string>();
                tracker->put(project, std::move(snapshot));
            }
            std::cout << (usable ? "ok" : "refused") << std::endl;
        } else if (line.starts_with("team-project ") && admin) {
            // "team-project {team} {project} {account}": the team's administration
            // and the project's members hold the account, and files published
            // from now on belong to the team.
            std::vector<std::string> words;
            for (std::string_view rest = std::string_view(line).substr(13); !rest.empty();) {
                const auto space = rest.find(' ');
                words.emplace_back(rest.substr(0, space));
                rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
            }
            const bool usable = words.size() == 3;
            if (usable) {
                admin->add_team(words[0], {words[2]}, {});
                members->add_project(words[1], words[0]);
                members->put_member(words[1], tavik::test::StandInProjectMembers::member_record(words[2], words[2]));
                published->set_owner_team(words[0]);
            }
            std::cout << (usable ? "ok" : "refused") << std::endl;
        } else if (line.starts_with("sync-report ") && documents) {
            const std::string project = line.substr(12);
            nlohmann::json out = {{"settings", documents->document(project, "project-settings", std::nullopt)}};
            if (timeline) {
                out["timeline"] = timeline->document(project);
                out["timeline_commits"] = timeline->accepted_commits(project);
            }
            std::cout << out.dump() << std::endl;
        } else if (line.starts_with("team-report ") && admin) {
            std::cout << admin->team(line.substr(12)).dump() << std::endl;
        } else if (line.starts_with("published-report ") && published) {
            std::cout << published->record(line.substr(17)).dump() << std::endl;
        } else if (line == "production-down" || line == "production-up") {
            tracker->set_down(line == "production-down");
            std::cout << "ok" << std::endl;
        } else if (line.starts_with("local-turn ")) {
            auto turn = nlohmann::json::parse(line.substr(11), nullptr, false);
            const bool usable = turn.is_object();
            if (usable) {
                server.script("POST", "/v0/agent/local-runtime/turn", {tavik::test::json_reply(200, turn)});
            }
            std::cout << (usable ? "ok" : "refused") << std::endl;
        } else if (line.starts_with("production-report ")) {
            const std::string project = line.substr(18);
            std::cout << nlohmann::json{{"board", tracker->board(project)},
                                        {"requests", tracker->requests()},
                                        {"commits", tracker->commits_taken()}}
                             .dump()
                      << std::endl;
        }
    }
    return 0;
}
