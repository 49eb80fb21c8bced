#include "project_windows/project_window_launch.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::project_windows {
namespace {

// Every key is written in its place, absent values as null; the hub
// destination is written as held.
TEST(ProjectWindowLaunchJson, WritesEveryKeyInOrderWithNullForAbsentValues) {
    EXPECT_EQ(*json::to_text(ProjectWindowLaunch{}),
              R"({"projectId":null,"path":null,"newProject":null,"workspace":null,)"
              R"("chatExpanded":false,"hubDestination":null})");

    ProjectWindowLaunch launch;
    launch.path = "/p/Cut";
    launch.chat_expanded = true;
    launch.hub_destination = nlohmann::json{{"tab", "files"}, {"depth", 2}};
    launch.new_project = NewProjectLaunch{.name = "Cut", .width = 1920, .fps = 29.97};
    EXPECT_EQ(*json::to_text(launch),
              R"({"projectId":null,"path":"/p/Cut","newProject":{"name":"Cut","width":1920,)"
              R"("height":null,"fps":29.97,"parentPath":null,"team":null,"sync":false},)"
              R"("workspace":null,"chatExpanded":true,"hubDestination":{"depth":2,"tab":"files"}})");

    launch.new_project->team = NewTeamProjectLaunch{"t1", "p1"};
    launch.new_project->sync = true;
    const auto text = *json::to_text(*launch.new_project);
    EXPECT_EQ(text, R"({"name":"Cut","width":1920,"height":null,"fps":29.97,"parentPath":null,)"
                    R"("team":{"teamId":"t1","projectId":"p1"},"sync":true})");
    auto back = json::from_text<NewProjectLaunch>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*json::to_text(*back), text);
}

}  // namespace
}  // namespace tavik::commands::project_windows
