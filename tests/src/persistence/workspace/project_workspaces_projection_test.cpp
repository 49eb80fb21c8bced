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

json projected_data(const json& document, bool allow_personal_media = false) {
    auto out = project_pages_document(document, "ws", allow_personal_media);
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
    // The personal members stay on this device.
    json expected = project_pages_document(media, "ws", true).value();
    for (const char* key : {"ownerUserId", "participantUserIds", "scope"}) expected.erase(key);
    EXPECT_EQ(*synced, expected);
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


TEST(WorkspaceProjection, PersonalMediaKeepsOnlyWorkspacePathsAndOfflinePlaceholdersCross) {
    const json personal = projected_data(with_node(
        "media-source", {{"extra", 1},
                         {"source", {{"mediaItemId", "item-1"},
                                     {"fileName", "clip.mov"},
                                     {"filePath", "${WORKSPACE}/media/clip.mov"},
                                     {"thumbnailPath", "/home/me/t.png"},
                                     {"isOffline", true},
                                     {"nativeMediaUnavailable", true},
                                     {"timeSecs", 2.5},
                                     {"binFolder", "x"}}}}),
        true);
    EXPECT_EQ(personal, json({{"id", "item-1"},
                              {"source", {{"type", "media"},
                                          {"mediaItemId", "item-1"},
                                          {"fileName", "clip.mov"},
                                          {"filePath", "${WORKSPACE}/media/clip.mov"},
                                          {"thumbnailPath", nullptr},
                                          {"isOffline", true},
                                          {"nativeMediaUnavailable", true},
                                          {"timeSecs", 2.5}}}}));
    const json placeholder{{"mediaItemId", "item-1"}, {"fileName", "c.mov"}, {"filePath", ""},
                           {"isOffline", true},       {"nativeMediaUnavailable", true}};
    EXPECT_TRUE(project_pages_document(with_node("media-source", {{"source", placeholder}}), "ws", false));
    json with_thumbnail = placeholder;
    with_thumbnail["thumbnailPath"] = "/t.png";
    EXPECT_EQ(project_pages_document(with_node("media-source", {{"source", with_thumbnail}}), "ws", false).error(),
              "Published File projection is required before local media nodes can be shared");
}

TEST(WorkspaceProjection, CropSketchesCrossOnlyWithPortableSourceKeys) {
    auto crosses = [](const std::string& key_list) {
        const json data = projected_data(with_node(
            "image-crop", {{"prompt", ""}, {"referenceIds", json::array()}, {"results", json::array()},
                           {"cropSketchDocument", {{"sourceKey", key_list}}}}));
        return !data["cropSketchDocument"].is_null();
    };
    EXPECT_TRUE(crosses(R"(["token-1", 3])"));
    EXPECT_TRUE(crosses(R"(["/.tavik/ai-studio/media/a/b.png"])"));
    EXPECT_TRUE(crosses(R"(["https://cdn.example.com/x.png"])"));
    EXPECT_TRUE(crosses(R"(["HTTPS://cdn.example.com/x.png"])"));
    EXPECT_FALSE(crosses(R"(["/home/me/a.png"])"));
    EXPECT_FALSE(crosses(R"(["/.tavik/ai-studio/media/../secret"])"));
    EXPECT_FALSE(crosses(R"(["http://localhost/a.png"])"));
    EXPECT_FALSE(crosses(R"(["http://10.0.0.1/a.png"])"));
    EXPECT_FALSE(crosses(R"(["http://app.localhost/a.png"])"));
    EXPECT_FALSE(crosses("not json"));
    EXPECT_FALSE(crosses(std::string(100000, '[')));  // too deep to read: not portable, no crash
}

TEST(WorkspaceProjection, MediaReferencesOfOutputsMustBePublishedCompletedPictures) {
    auto output_with = [](json change) {
        json output{{"id", "o1"}, {"kind", "image"}, {"taskId", "t"}, {"url", nullptr}, {"status", "completed"},
                    {"error", nullptr}, {"createdAt", 1},
                    {"mediaRef", {{"authority", "team-remote"}, {"publishedFileId", "pf"}}}};
        output.update(change);
        return with_node("image-generator",
                         {{"prompt", ""}, {"referenceIds", json::array()}, {"results", json::array()},
                          {"attempts", {{{"id", "a"}, {"createdAt", 1}, {"request", {{"prompt", ""}}},
                                         {"outputs", {output}}}}}});
    };
    const std::string refused = "Generation media reference requires a completed image/video and published identity";
    EXPECT_TRUE(project_pages_document(output_with(json::object()), "ws", false));
    EXPECT_EQ(project_pages_document(output_with({{"status", "running"}}), "ws", false).error(), refused);
    EXPECT_EQ(project_pages_document(output_with({{"kind", "audio"}}), "ws", false).error(), refused);
    EXPECT_EQ(project_pages_document(output_with({{"mediaRef", {{"authority", "team-remote"}, {"publishedFileId", "pf"},
                                                                {"x", 1}}}}),
                                     "ws", false)
                  .error(),
              refused);
    EXPECT_EQ(project_pages_document(output_with({{"mediaRef", "pf"}}), "ws", false).error(),
              "Generation media reference must be an object");
    EXPECT_EQ(project_pages_document(output_with({{"mediaRef", {{"authority", "team-remote"}, {"publishedFileId", " pf"}}}}),
                                     "ws", false)
                  .error(),
              "Generation Published File ID must be a trimmed safe ID");
}

// What a server copy lacks comes back from the local original: every
// device-local member the projection stripped.
TEST(WorkspaceProjection, RestoringAProjectionGivesBackEveryDeviceLocalMember) {
    const json output{{"id", "o1"}, {"kind", "image"}, {"taskId", "t1"}, {"url", "file:///r.png"},
                      {"status", "completed"}, {"error", nullptr}, {"createdAt", 1}, {"filePath", "/r.png"},
                      {"thumbnailPath", "/r.jpg"}, {"mediaBinItemId", "bin-1"}, {"layers", {1, 2}},
                      {"provenance", {{"recipe", {{"inputs", {{{"role", "ref"}, {"filePath", "/in.png"}}}}}}}}};
    json gone = output;
    gone["id"] = "o-gone";
    gone["taskId"] = "t2";
    json local = workspace_document("ws", "T", {"p1"});
    auto make = [](std::string id, std::string kind, json data) {
        return json{{"id", std::move(id)}, {"kind", std::move(kind)}, {"title", ""}, {"x", 0}, {"y", 0},
                    {"w", 10},             {"h", 10},                 {"data", std::move(data)}};
    };
    local["pages"][0]["graph"]["nodes"] = {
        make("g", "image-edit",
             {{"prompt", "p"},
              {"referenceIds", json::array()},
              {"imageEditorMask", "mask"},
              {"cropSketchDocument", {{"sourceKey", R"(["/home/me/a.png"])"}}},
              {"generationRecipe", {{"inputs", {{{"role", "ref"}, {"filePath", "/in.png"}}}}}},
              {"results", {{{"id", "o1"}}, {{"id", "o-gone"}}, {{"id", "local-only"}}}},
              {"exposedResultId", "o1"},
              {"attempts",
               {{{"id", "a1"}, {"createdAt", 1}, {"request", {{"prompt", "p"}, {"imageEditorMask", "rm"}}},
                 {"outputs", {output}}},
                {{"id", "a2"}, {"createdAt", 2}, {"request", {{"prompt", "p"}}}, {"outputs", {gone}}}}}}),
        make("c", "comment", {{"threadId", "t"}, {"resolved", false}, {"comments", {{{"body", "hi"}}}}}),
        make("o", "overlay-composite", {{"render", {{"frames", 3}}}}),
        make("m", "media-source", {{"id", "m"}, {"bin", "b"},
                                   {"source", {{"mediaItemId", "item"}, {"fileName", "c.mov"},
                                               {"filePath", "/abs/c.mov"}, {"thumbnailPath", "${WORKSPACE}/t.png"},
                                               {"codec", "h264"}}}}),
        make("t", "text", {{"text", "same"}})};
    json remote = project_sync_workspace_document(local).value();
    // The server no longer has the second attempt.
    json& remote_gen = remote["pages"][0]["graph"]["nodes"][0]["data"];
    remote_gen["attempts"].erase(1);
    ASSERT_EQ(remote_gen["results"], json::array());

    restore_device_local_fields(remote, local);
    const json& nodes = remote["pages"][0]["graph"]["nodes"];
    const json& gen = nodes[0]["data"];
    EXPECT_EQ(gen["imageEditorMask"], "mask");
    EXPECT_EQ(gen["cropSketchDocument"], local["pages"][0]["graph"]["nodes"][0]["data"]["cropSketchDocument"]);
    EXPECT_EQ(gen["generationRecipe"]["inputs"][0]["filePath"], "/in.png");
    EXPECT_EQ(gen["attempts"][0]["request"]["imageEditorMask"], "rm");
    EXPECT_EQ(gen["attempts"][0]["outputs"][0], output);
    EXPECT_EQ(gen["results"], json::array({{{"id", "o1"}}, {{"id", "local-only"}}}));
    EXPECT_EQ(gen["exposedResultId"], "o1");
    EXPECT_EQ(nodes[1]["data"]["comments"], json::array({{{"body", "hi"}}}));
    EXPECT_EQ(nodes[2]["data"]["render"], json({{"frames", 3}}));
    const json& media = nodes[3]["data"];
    EXPECT_EQ(media["bin"], "b");
    EXPECT_EQ(media["source"]["filePath"], "/abs/c.mov");
    EXPECT_EQ(media["source"]["codec"], "h264");
    EXPECT_EQ(media["source"]["thumbnailPath"], "${WORKSPACE}/t.png");  // crossed with the document

    // A comment of another thread, or a media node of another item, takes nothing.
    json other = project_sync_workspace_document(local).value();
    other["pages"][0]["graph"]["nodes"][1]["data"]["threadId"] = "t2";
    other["pages"][0]["graph"]["nodes"][3]["data"]["source"]["mediaItemId"] = "item-2";
    restore_device_local_fields(other, local);
    EXPECT_FALSE(other["pages"][0]["graph"]["nodes"][1]["data"].contains("comments"));
    EXPECT_EQ(other["pages"][0]["graph"]["nodes"][3]["data"]["source"]["filePath"], "");
}

TEST(WorkspaceProjection, RestoreMatchesNodesByIdAndKindFirstOneWins) {
    json local = workspace_document("ws", "T", {"p1"});
    auto overlay = [](const char* kind, int frames) {
        return json{{"id", "n"}, {"kind", kind}, {"title", ""}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1},
                    {"data", {{"render", {{"frames", frames}}}, {"threadId", "t"}, {"resolved", false},
                              {"comments", {frames}}}}};
    };
    local["pages"][0]["graph"]["nodes"] = {overlay("comment", 1), overlay("overlay-composite", 2),
                                           overlay("overlay-composite", 3)};
    json incoming = local;
    incoming["pages"][0]["graph"]["nodes"] = {overlay("overlay-composite", 0)};
    incoming["pages"][0]["graph"]["nodes"][0]["data"] = json::object();
    restore_device_local_fields(incoming, local);
    EXPECT_EQ(incoming["pages"][0]["graph"]["nodes"][0]["data"], json({{"render", {{"frames", 2}}}}));
}

}  // namespace
}  // namespace tavik::commands::project_workspaces_projection
