#include "server/collab_media.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/product_server/sync_document_routes.hpp"

namespace tavik::server::collab_media {
namespace {

using test::json_reply;

class CollabMedia : public ::testing::Test {
protected:
    void SetUp() override {
        token_store::set_credential_dir(nullptr);
        identity_cache::clear();
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(created);
        client_ = std::make_unique<TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
        stand_in_.put_media("p1", {entry("Footage/a.mov"), entry(".tavik/storage/b.png")});
    }
    void TearDown() override {
        client_->swap_proactive_refresh(std::nullopt);
        identity_cache::clear();
        std::error_code ignored;
        std::filesystem::remove(*token_store::sibling_path(token_store::kRefreshTokenFile), ignored);
    }
    static nlohmann::json entry(const std::string& rel) {
        return {{"rel_path", rel}, {"size", 5}, {"content_hash", "ab"}, {"download_url", "http://x/" + rel}};
    }

    test::ProductServerStandIn stand_in_;
    std::unique_ptr<TavikServerClient> client_;
};

TEST_F(CollabMedia, EntriesReadAbsentAndNullOptionalsAlikeAndIgnoreUnknownKeys) {
    auto read = json::from_text<MediaListResponse>(
        R"({"media":[{"rel_path":"a","size":1,"download_url":"u","thumb_url":null,"extra":1},
                     {"rel_path":"b","size":2,"download_url":"v","content_hash":"cc","trashed_at":"t"}]})");
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->media.size(), 2u);
    EXPECT_EQ(read->media[0].thumb_url, std::nullopt);
    EXPECT_EQ(read->media[1].content_hash, "cc");
    EXPECT_EQ(read->media[1].trashed_at, "t");
    EXPECT_EQ(json::from_text<MediaListResponse>("{}")->media.size(), 0u);
    EXPECT_FALSE(json::from_text<MediaListResponse>(R"({"media":[{"rel_path":"a"}]})"));
}

TEST_F(CollabMedia, ListKeepsTheServerOrderAndEditsReachTheIndex) {
    auto listed = runtime::block_on(list_collab_media(*client_, "p1"));
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].rel_path, "Footage/a.mov");

    EXPECT_TRUE(runtime::block_on(rekey_collab_media(*client_, "p1", "Footage/a.mov", "Footage/c d.mov")));
    EXPECT_TRUE(runtime::block_on(trash_collab_media(*client_, "p1", "Footage/c d.mov")));
    EXPECT_EQ(stand_in_.media_trash("p1")["media"][0]["trashed_by"], "acct-a");
    EXPECT_TRUE(runtime::block_on(restore_collab_media(*client_, "p1", "Footage/c d.mov")));
    EXPECT_TRUE(runtime::block_on(purge_collab_media(*client_, "p1", "Footage/c d.mov")));
    EXPECT_EQ(stand_in_.media("p1")["media"].size(), 1u);

    const auto purges = stand_in_.recorded("DELETE", "/v0/collab/projects/p1/media");
    ASSERT_EQ(purges.size(), 1u);
    EXPECT_EQ(purges[0].query, "rel_path=Footage%2Fc%20d.mov");
    const auto rekeys = stand_in_.recorded("POST", "/v0/collab/projects/p1/media/rekey");
    ASSERT_EQ(rekeys.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(rekeys[0].body),
              (nlohmann::json{{"from_rel_path", "Footage/a.mov"}, {"to_rel_path", "Footage/c d.mov"}}));
    EXPECT_EQ(rekeys[0].header("Authorization"), "Bearer token-1");
}

// A project the server holds lists an empty index until a file is bound:
// one made through the project routes, and a personal project the server
// knows only by its first synced document. Only an unknown one is 404.
TEST_F(CollabMedia, AHeldProjectWithoutFilesListsAnEmptyIndex) {
    auto documents = test::StandInSyncDocuments::install(stand_in_);
    stand_in_.put_project("p-made", "acct-a");
    auto create = [this]() -> runtime::Task<std::expected<HttpResponse, ServerError>> {
        std::string method = "POST";
        std::string path = "/v0/collab/projects/p-synced/documents/project-settings";
        auto asking = client_->user_request(std::move(method), std::move(path));
        auto request = co_await std::move(asking);
        if (!request) co_return std::unexpected(std::move(request.error()));
        request->json_body = R"({"document_id":"d1","schema_version":1,"initial_state":{},"content_hash":"h"})";
        Request ready = std::move(*request);
        auto sending = client_->send(std::move(ready));
        auto answer = co_await std::move(sending);
        co_return answer;
    };
    auto made = runtime::block_on(create());
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_EQ(made->status, 200) << made->body;

    for (const char* held : {"p-made", "p-synced"}) {
        auto listed = runtime::block_on(list_collab_media(*client_, held));
        ASSERT_TRUE(listed) << held << ": " << listed.error().to_string();
        EXPECT_TRUE(listed->empty()) << held;
        // Still nothing to edit in it.
        auto trashed = runtime::block_on(trash_collab_media(*client_, held, "a.mov"));
        ASSERT_FALSE(trashed);
        EXPECT_TRUE(trashed.error().is_status(404));
    }
    auto unknown = runtime::block_on(list_collab_media(*client_, "p-never"));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is_status(404));
}

TEST_F(CollabMedia, FailuresCarryTheServerErrorKinds) {
    auto unknown = runtime::block_on(list_collab_media(*client_, "nope"));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is_status(404));
    auto missing = runtime::block_on(trash_collab_media(*client_, "p1", "not/there"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), R"(unexpected status 404: {"detail":"media not found"})");

    stand_in_.script("GET", "/v0/collab/projects/{}/media/trash", {json_reply(200, "not a listing")});
    auto garbled = runtime::block_on(collab_media_get(*client_, *media_route("p1", "/trash")));
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().to_string(), "network error: error decoding response body");

    // A signed-out client sends nothing.
    client_->set_access_token(std::nullopt);
    stand_in_.clear_requests();
    auto signed_out = runtime::block_on(trash_collab_media(*client_, "p1", "Footage/a.mov"));
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().to_string(), "not authenticated (no active session)");
    EXPECT_TRUE(stand_in_.recorded("POST", "/v0/collab/projects/p1/media/trash").empty());
}

TEST_F(CollabMedia, A401IsFollowedByOneRefreshAndOneMoreAttempt) {
    stand_in_.add_refresh_token("refresh-1", "acct-a");
    runtime::block_on(client_->set_refresh_token_durable("refresh-1"));
    stand_in_.script("GET", "/v0/collab/projects/{}/media", {json_reply(401, nlohmann::json{{"detail", "expired"}})});
    auto listed = runtime::block_on(list_collab_media(*client_, "p1"));
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_EQ(listed->size(), 2u);
    const auto gets = stand_in_.recorded("GET", "/v0/collab/projects/p1/media");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_NE(gets[0].header("Authorization"), gets[1].header("Authorization"));

    // Twice 401: the second answer is the result, with no third attempt.
    stand_in_.script("GET", "/v0/collab/projects/{}/media",
                     {json_reply(401, nlohmann::json::object()), json_reply(401, nlohmann::json::object())});
    stand_in_.clear_requests();
    auto refused = runtime::block_on(list_collab_media(*client_, "p1"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ServerError::Kind::NotAuthenticated));
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/collab/projects/p1/media").size(), 2u);
}

}  // namespace
}  // namespace tavik::server::collab_media
