#include "server/path_segment.hpp"

#include <functional>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/collab_media.hpp"
#include "server/collab_messaging.hpp"
#include "server/file_urls.hpp"
#include "server/generation_models.hpp"
#include "server/project_documents.hpp"
#include "server/project_workspaces.hpp"
#include "server/projects.hpp"
#include "server/tasks_api.hpp"
#include "support/loopback_http_server.hpp"

namespace tavik::server {
namespace {

// Every family of request path, given one id: each sends one request
// whose target is recorded, wherever the id led.
TEST(PathSegments, EveryIdStaysOneEncodedSegmentOnEveryRoute) {
    test::LoopbackHttpServer any_path;
    std::vector<std::string> targets;
    std::mutex seen;
    any_path.fallback([&](const test::HttpRequest& request) {
        std::lock_guard lock(seen);
        targets.push_back(request.target);
        return std::optional<test::HttpReply>(test::HttpReply{200, "{}", "application/json"});
    });
    auto created = TavikServerClient::create(ServerConfig{any_path.url(""), ""});
    ASSERT_TRUE(created);
    const TavikServerClient& client = *created;
    client.set_access_token("token-1");
    const AccountBearer account{"acct-a", "token-1", any_path.url(""), client.auth_epoch()};

    using Call = std::function<void(const std::string& id)>;
    namespace docs = project_documents;
    namespace ws = project_workspaces;
    const std::vector<std::pair<std::string, Call>> families{
        {"/v0/collab/projects/{}/documents/canvas-workspace/{}",
         [&](const std::string& id) {
             (void)runtime::block_on(docs::get_sync_document_with_account(client, account, id, "canvas-workspace", id));
         }},
        {"/v0/collab/projects/{}/documents/canvas-workspace/{}/recreations",
         [&](const std::string& id) {
             (void)runtime::block_on(docs::recreate_canvas_workspace_sync_document_with_account(
                 client, account, id, id, "d2", "d1", 1, nullptr, "h"));
         }},
        {"/v0/collab/projects/{}/sync-binding",
         [&](const std::string& id) {
             (void)runtime::block_on(client.verify_team_project_sync_binding_with_account(account, id));
         }},
        {"/v0/collab/projects/{}/workspaces/{}/commits",
         [&](const std::string& id) {
             (void)runtime::block_on(ws::commit_project_workspace_with_account(client, account, id, id, {}));
         }},
        {"/v0/collab/projects/{}/workspaces/{}/history/7",
         [&](const std::string& id) { (void)runtime::block_on(client.get_project_workspace_revision(id, id, 7)); }},
        {"/v0/collab/projects/{}/channels/{}/messages/{}/reaction",
         [&](const std::string& id) {
             (void)runtime::block_on(collab_messaging::set_channel_message_reaction(client, id, id, id, "+1", true));
         }},
        {"/v0/projects/{}", [&](const std::string& id) { (void)runtime::block_on(client.delete_project(id)); }},
        {"/v0/projects/{}",
         [&](const std::string& id) { (void)runtime::block_on(client.get_project_with_account(account, id)); }},
        {"/v0/tasks/{}", [&](const std::string& id) { (void)runtime::block_on(tasks::get_task(client, id)); }},
        {"/v0/tasks/{}/stream",
         [&](const std::string& id) { (void)runtime::block_on(tasks::connect_task_stream(client, id, nullptr)); }},
        {"/v0/generation-models/video/{}/voices",
         [&](const std::string& id) {
             (void)runtime::block_on(generation_models::list_video_preset_voices(client, id));
         }},
        {"/v0/files/{}", [&](const std::string& id) { (void)runtime::block_on(get_file_url(client, id)); }},
        {"/v0/collab/projects/{}/media/trash",
         [&](const std::string& id) { (void)runtime::block_on(collab_media::trash_collab_media(client, id, "a.mov")); }},
        {"/v0/collab/projects/{}/channels/{}/messages?limit=5",
         [&](const std::string& id) {
             (void)runtime::block_on(collab_messaging::list_channel_messages(client, id, id, "limit=5"));
         }},
    };
    const std::vector<std::pair<std::string, std::string>> ids{
        {"a/b", "a%2Fb"}, {"a?b", "a%3Fb"}, {"a#b", "a%23b"}, {"50%", "50%25"}, {"a b", "a%20b"}, {"../x", "..%2Fx"}};
    for (const auto& [pattern, call] : families) {
        for (const auto& [id, encoded] : ids) {
            SCOPED_TRACE(pattern + " with " + id);
            {
                std::lock_guard lock(seen);
                targets.clear();
            }
            call(id);
            std::string expected = pattern;
            for (auto at = expected.find("{}"); at != std::string::npos; at = expected.find("{}")) {
                expected.replace(at, 2, encoded);
            }
            std::lock_guard lock(seen);
            ASSERT_EQ(targets.size(), 1u);
            EXPECT_EQ(targets[0], expected);
        }
        SCOPED_TRACE(pattern + " with ..");
        {
            std::lock_guard lock(seen);
            targets.clear();
        }
        call("..");
        std::lock_guard lock(seen);
        EXPECT_TRUE(targets.empty()) << "a dot segment is refused before anything is sent";
    }
}

TEST(PathSegments, RefusesOnlyWhatCannotStandAsASegment) {
    for (const char* refused : {"", ".", ".."}) {
        auto segment = path_segment(refused, "task id");
        ASSERT_FALSE(segment) << refused;
        EXPECT_EQ(segment.error().to_string(), "task id cannot stand as one path segment");
    }
    EXPECT_EQ(path_segment("...").value(), "...");
    EXPECT_EQ(path_segment("ü").value(), "%C3%BC");
}

}  // namespace
}  // namespace tavik::server
