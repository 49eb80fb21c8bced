#include "persistence/workspace/project_workspaces_projection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/commands/canvas_history_fixture.hpp"

namespace tavik::commands::project_workspaces_projection {
namespace {

using canvas_history_testing::workspace_document;
using nlohmann::json;

json with_node(std::string kind, json data) {
    json d = workspace_document("ws", "T", {"p1"});
    d["pages"][0]["graph"]["nodes"] = {{{"id", "n1"}, {"kind", kind}, {"title", ""}, {"x", 0}, {"y", 0},
                                        {"w", 10}, {"h", 10}, {"data", std::move(data)}}};
    return d;
}

json projected_data(const json& document) {
    auto out = project_pages_document(document, "ws", false);
    EXPECT_TRUE(out) << out.error();
    return out ? (*out)["pages"][0]["graph"]["nodes"][0]["data"] : json();
}

TEST(WorkspaceProjection, DeviceLocalMembersStayBehind) {
    const json generator = projected_data(with_node(
        "image-generator",
        {{"prompt", "p"},
         {"referenceIds", json::array()},
         {"results", {{{"id", "r"}}}},
         {"exposedResultId", "r"},
         {"imageEditorMask", "mask"},
         {"cropSketchDocument", {{"sourceKey", R"(["/home/me/a.png"])"}}},
         {"attempts",
          {{{"id", "a1"},
            {"createdAt", 1},
            {"request", {{"prompt", "p"}, {"imageEditorMask", "m"}}},
            {"outputs",
             {{{"id", "o1"}, {"kind", "image"}, {"taskId", "t"}, {"url", "file:///x"}, {"status", "completed"},
               {"error", nullptr}, {"createdAt", 1}, {"filePath", "/x"}, {"thumbnailPath", "/t"}}}}}}}}));
    EXPECT_FALSE(generator.contains("imageEditorMask"));
    EXPECT_TRUE(generator["cropSketchDocument"].is_null());
    EXPECT_EQ(generator["results"], json::array());
    EXPECT_TRUE(generator["exposedResultId"].is_null());
    const json& output = generator["attempts"][0]["outputs"][0];
    EXPECT_TRUE(output["url"].is_null());
    EXPECT_FALSE(output.contains("filePath"));
    EXPECT_FALSE(output.contains("thumbnailPath"));
    EXPECT_FALSE(generator["attempts"][0]["request"].contains("imageEditorMask"));

    const json portable = projected_data(with_node(
        "image-generator", {{"prompt", "p"}, {"referenceIds", json::array()}, {"results", json::array()},
                            {"cropSketchDocument", {{"sourceKey", R"(["/.tavik/ai-studio/media/a.png", "https://cdn.example.com/b"])"}}}}));
    EXPECT_FALSE(portable["cropSketchDocument"].is_null());
    EXPECT_EQ(portable["attempts"], json::array());

    EXPECT_EQ(projected_data(with_node("overlay-composite", {{"render", {{"x", 1}}}})), json::object());
    EXPECT_EQ(projected_data(with_node("comment", {{"threadId", "t"}, {"resolved", false}, {"comments", {1}}})),
              json({{"threadId", "t"}, {"resolved", false}}));
    EXPECT_EQ(projected_data(with_node("media-source", {{"id", "m1"},
                                                        {"extra", 1},
                                                        {"source", {{"authority", "team-remote"},
                                                                    {"publishedFileId", "pf"},
                                                                    {"filePath", "/local"}}}})),
              json({{"id", "m1"}, {"source", {{"authority", "team-remote"}, {"publishedFileId", "pf"}}}}));

    auto personal = project_pages_document(
        with_node("media-source", {{"source", {{"filePath", "/home/me/clip.mov"}, {"fileName", "clip.mov"}}}}), "ws",
        false);
    ASSERT_FALSE(personal);
    EXPECT_EQ(personal.error(), "Published File projection is required before local media nodes can be shared");
}

TEST(WorkspaceProjection, APersonalSyncedWorkspaceNeedsItsKeyAndKeepsTheOwnersMedia) {
    const json media = with_node("media-source", {{"id", "m1"},
                                                  {"source", {{"mediaItemId", "item-1"},
                                                              {"fileName", "clip.mov"},
                                                              {"filePath", "/home/me/clip.mov"}}}});
    auto synced = project_sync_workspace_document(media);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(*synced, project_pages_document(media, "ws", true).value());
    EXPECT_EQ((*synced)["pages"][0]["graph"]["nodes"][0]["data"]["source"]["filePath"], "");

    const std::pair<json, std::string> refused[] = {
        {[&] { json d = media; d.erase("workspaceId"); return d; }(), "workspaceId must be a string"},
        {[&] { json d = media; d["workspaceId"] = 7; return d; }(), "workspaceId must be a string"},
        {[&] { json d = media; d["workspaceId"] = std::string(129, 'w'); return d; }(),
         "Workspace ID must be 1-128 characters"},
        {json::array(), "workspaceId must be a string"},
    };
    for (const auto& [state, text] : refused) {
        const auto out = project_sync_workspace_document(state);
        ASSERT_FALSE(out) << state.dump();
        EXPECT_EQ(out.error(), text);
    }
}

TEST(WorkspaceProjection, DeviceLocalFieldsComeBackFromTheLocalCopyNodeByNode) {
    const json local_media = with_node("media-source", {{"id", "m1"},
                                                        {"source", {{"mediaItemId", "item-1"},
                                                                    {"fileName", "clip.mov"},
                                                                    {"filePath", "/home/me/clip.mov"},
                                                                    {"thumbnailPath", "/home/me/t.png"}}}});
    json media = project_sync_workspace_document(local_media).value();
    restore_device_local_fields(media, local_media);
    const json& source = media["pages"][0]["graph"]["nodes"][0]["data"]["source"];
    EXPECT_EQ(source["filePath"], "/home/me/clip.mov");
    EXPECT_EQ(source["thumbnailPath"], "/home/me/t.png");
    EXPECT_EQ(source["fileName"], "clip.mov");

    const json local_generator = with_node("image-generator", {{"prompt", "p"},
                                                               {"referenceIds", json::array()},
                                                               {"results", {{{"id", "r"}}}},
                                                               {"exposedResultId", "r"},
                                                               {"imageEditorMask", "mask"}});
    json remote = project_pages_document(local_generator, "ws", true).value();
    json& data = remote["pages"][0]["graph"]["nodes"][0]["data"];
    data["prompt"] = "the other device's prompt";
    json other_node = remote;
    other_node["pages"][0]["graph"]["nodes"][0]["id"] = "n2";

    restore_device_local_fields(remote, local_generator);
    const json& restored = remote["pages"][0]["graph"]["nodes"][0]["data"];
    EXPECT_EQ(restored["prompt"], "the other device's prompt");
    EXPECT_EQ(restored["results"], json::array({{{"id", "r"}}}));
    EXPECT_EQ(restored["exposedResultId"], "r");
    EXPECT_EQ(restored["imageEditorMask"], "mask");

    const json untouched = other_node;
    restore_device_local_fields(other_node, local_generator);
    EXPECT_EQ(other_node, untouched);
}

TEST(WorkspaceProjection, ServerRecordsMustBeThisProjectsTeamWorkspace) {
    const json good{{"project_id", "P"}, {"authority", "team-remote"}, {"workspace_id", "W"},
                    {"owner_team_id", "T"}, {"revision", 11}};
    auto with = [&](const char* key, json value) {
        json r = good;
        r[key] = std::move(value);
        return r;
    };
    const std::pair<json, std::string> cases[] = {
        {good, ""},
        {with("project_id", "Q"), "server returned a Workspace for another Project"},
        {with("authority", "private-local"), "server returned a non-team Workspace"},
        {with("workspace_id", "V"), "server Workspace identity differs from the requested Workspace"},
        {with("owner_team_id", "U"), "server Workspace owner Team differs from the local Project owner"},
        {with("revision", 12), "server Workspace revision did not advance exactly once: expected 11, actual 12"},
        {with("revision", 11.0), "server Workspace revision must be a non-negative integer"},
        {with("revision", -1), "server Workspace revision must be a non-negative integer"},
    };
    for (const auto& [answer, message] : cases) {
        auto checked = validate_team_commit_response(answer, "P", "T", "W", 10);
        EXPECT_EQ(checked ? std::string() : checked.error(), message) << answer.dump();
    }
}

}  // namespace
}  // namespace tavik::commands::project_workspaces_projection
