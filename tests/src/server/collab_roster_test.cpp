#include "server/collab_roster.hpp"

#include <gtest/gtest.h>

namespace tavik::server::collab::roster {
namespace {

TEST(CollabRoster, FramesChangeThePeersAsTheServerReportsThem) {
    struct Row {
        const char* name;
        std::vector<const char*> frames;
        const char* snapshot;
    } rows[] = {
        {"welcome replaces the peers and sets you",
         {R"({"type":"peer_joined","user":{"user_id":"old"}})",
          R"({"type":"welcome","peers":[{"user_id":"a"}],"you":{"user_id":"me"}})"},
         R"({"peers":[{"user_id":"a"}],"you":{"user_id":"me"}})"},
        {"welcome without peers empties; you null reads as none",
         {R"({"type":"welcome","peers":[{"user_id":"a"}]})", R"({"type":"welcome","you":null})"},
         R"({"peers":[],"you":null})"},
        {"the first join of an id stays, unchanged",
         {R"({"type":"peer_joined","user":{"user_id":"a","n":1}})", R"({"type":"peer_joined","user":{"user_id":"a","n":2}})"},
         R"({"peers":[{"n":1,"user_id":"a"}],"you":null})"},
        {"ids compare as JSON values",
         {R"({"type":"peer_joined","user":{"user_id":"1"}})", R"({"type":"peer_joined","user":{"user_id":1}})",
          R"({"type":"peer_left","user":{"user_id":1}})"},
         R"({"peers":[{"user_id":"1"}],"you":null})"},
        {"leaving removes every entry of the id, keeping the order of the rest",
         {R"({"type":"welcome","peers":[{"user_id":"a"},{"user_id":"b"},{"user_id":"a"}]})",
          R"({"type":"peer_left","user":{"user_id":"a"}})"},
         R"({"peers":[{"user_id":"b"}],"you":null})"},
        {"mistyped and unknown frames change nothing",
         {R"({"type":"peer_joined","user":{"user_id":"a"}})", R"({"type":"peer_left","user":{}})",
          R"({"type":"peer_left"})", R"({"type":"welcome_back"})", R"({"type":5})", R"([1])"},
         R"({"peers":[{"user_id":"a"}],"you":null})"},
    };
    for (const auto& row : rows) {
        Roster roster;
        nlohmann::json last;
        for (const char* frame : row.frames) last = roster.apply(nlohmann::json::parse(frame));
        EXPECT_EQ(last, nlohmann::json::parse(row.snapshot)) << row.name;
        EXPECT_EQ(roster.snapshot(), last) << row.name;
    }
}

}  // namespace
}  // namespace tavik::server::collab::roster
