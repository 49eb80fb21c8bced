// The server link in its sidecar, generic-value and read forms.

#include "bridge/sidecar/server_link.hpp"

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::bridge::sidecar {
namespace {

TEST(ServerLink, WrittenFormsKeepTheirOmissions) {
    const ServerLink bare{"p1"};
    EXPECT_EQ(*json::to_text(bare), R"({"project_id":"p1","last_synced_at":null})");
    // A generic value sorts its keys: last_synced_at comes first.
    EXPECT_EQ(json::to_value(bare)->dump(), R"({"last_synced_at":null,"project_id":"p1"})");

    const ServerLink full{"p1", "2024-05-01T10:20:30Z", "team", "t9", "https://example.test",
                          "acc", "ready"};
    EXPECT_EQ(*json::to_text(full),
              R"({"project_id":"p1","last_synced_at":"2024-05-01T10:20:30Z","ownership_kind":"team",)"
              R"("team_id":"t9","server_origin":"https://example.test","account_id":"acc",)"
              R"("bootstrap_state":"ready"})");
    EXPECT_EQ(json::to_value(full)->dump(),
              R"({"account_id":"acc","bootstrap_state":"ready","last_synced_at":"2024-05-01T10:20:30Z",)"
              R"("ownership_kind":"team","project_id":"p1","server_origin":"https://example.test",)"
              R"("team_id":"t9"})");
    EXPECT_EQ(json::from_value<ServerLink>(*json::to_value(full)), full);
}

TEST(ServerLink, ReadingRules) {
    struct Case {
        const char* input;
        const char* outcome;  // compact text written back, or the error
    };
    const Case cases[] = {
        {R"({"project_id":"p"})", R"({"project_id":"p","last_synced_at":null})"},
        {R"({"project_id":"p","team_id":null,"ownership_kind":"personal"})",
         R"({"project_id":"p","last_synced_at":null,"ownership_kind":"personal"})"},
        {R"({"project_id":"p","newer":{"a":[1,{"b":null}]}})",
         R"({"project_id":"p","last_synced_at":null})"},
        {R"({"team_id":"t"})", "missing field `project_id` at line 1 column 15"},
        {R"({"project_id":null})", "invalid type: null, expected a string at line 1 column 18"},
        {R"({"project_id":"p","project_id":"q"})",
         "duplicate field `project_id` at line 1 column 30"},
        {R"({"project_id":"p","account_id":7})",
         "invalid type: integer `7`, expected a string at line 1 column 32"},
        {R"("p")", "invalid type: string \"p\", expected struct ServerLink at line 1 column 3"},
        {"true", "invalid type: boolean `true`, expected struct ServerLink at line 1 column 4"},
    };
    for (const Case& c : cases) {
        const auto link = json::from_text<ServerLink>(c.input);
        const std::string got = link ? *json::to_text(*link) : link.error().to_string();
        EXPECT_EQ(got, c.outcome) << c.input;
    }
}

}  // namespace
}  // namespace tavik::bridge::sidecar
