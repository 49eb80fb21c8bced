#include "server/project_documents.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/project_workspaces.hpp"
#include "support/product_server/stand_in.hpp"

namespace tavik::server::project_documents {
namespace {

using test::json_reply;

std::string read_error(const nlohmann::json& value) {
    auto read = json::from_value<ProjectDocumentSnapshot>(value);
    return read ? "" : read.error().to_string();
}

nlohmann::json snapshot(nlohmann::json state = {{"a", 1}}) {
    return {{"document_id", "d1"},  {"project_id", "p1"},    {"revision", 4},
            {"schema_version", 2}, {"state", std::move(state)}, {"content_hash", "h"}};
}

TEST(DocumentRecords, ReadTheServersShapesAndRefuseBrokenOnes) {
    auto plain = json::from_value<ProjectDocumentSnapshot>(snapshot());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->committed_at);
    auto nulls = snapshot(nullptr);
    nulls["committed_at"] = nullptr;
    nulls["saved_at"] = nullptr;
    nulls["kind"] = "canvas";
    auto with_nulls = json::from_value<ProjectDocumentSnapshot>(nulls);
    ASSERT_TRUE(with_nulls) << with_nulls.error().to_string();
    EXPECT_TRUE(with_nulls->state.is_null());
    EXPECT_FALSE(with_nulls->saved_at);

    auto no_state = snapshot();
    no_state.erase("state");
    EXPECT_EQ(read_error(no_state), "missing field `state`");
    for (const nlohmann::json& revision : {nlohmann::json(-1), nlohmann::json(1.5)}) {
        auto bad = snapshot();
        bad["revision"] = revision;
        EXPECT_NE(read_error(bad), "") << revision.dump();
    }
    auto wide = snapshot();
    wide["schema_version"] = 4294967296ull;
    EXPECT_NE(read_error(wide), "");
    EXPECT_NE(read_error(nlohmann::json("text")).find("struct ProjectDocumentSnapshot"), std::string::npos);
    EXPECT_EQ(json::from_text<ProjectDocumentSnapshot>(R"({"revision":1,"revision":2})").error().to_string().rfind(
                  "duplicate field `revision`", 0),
              0u);

    auto listed = json::from_value<std::vector<KeyedProjectDocumentSnapshot>>(nlohmann::json::array(
        {{{"document_id", "d"}, {"project_id", "p"}, {"kind", "canvas-workspace"}, {"logical_key", "w"},
          {"revision", 1}, {"schema_version", 1}, {"state", {}}, {"content_hash", "h"}, {"saved_at", "t"}}}));
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_EQ(listed->at(0).logical_key, "w");

    EXPECT_EQ(json::from_value<ProjectDocumentCommitResult>({{"revision", 3}}).error().to_string(),
              "missing field `applied`");
    EXPECT_EQ(json::from_value<TeamProjectSyncBinding>({{"project_id", "p"}}).error().to_string(),
              "missing field `owner_team_id`");
    auto positional = json::from_value<ProjectDocumentCommitResult>(nlohmann::json::array({5, true}));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->revision, 5u);
}

TEST(DocumentRecords, BodiesCarryEveryMemberInKeyOrder) {
    const nlohmann::json state;
    EXPECT_EQ(to_tree(CreateProjectDocumentBody{"d1", 3, state, "h"}).dump(),
              R"({"content_hash":"h","document_id":"d1","initial_state":null,"schema_version":3})");
    EXPECT_EQ(to_tree(VerifyProjectDocumentRecreationBody{"d2", "d1"}).dump(),
              R"({"document_id":"d2","replaces_document_id":"d1"})");
}

class DocumentClient : public ::testing::Test {
protected:
    void SetUp() override {
        identity_cache::clear();
        auto created = TavikServerClient::create(ServerConfig{"http://unused.invalid", ""});
        ASSERT_TRUE(created);
        client_ = std::make_unique<TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        // The captured account's server, not the configured one, is asked.
        account_ = AccountBearer{"acct-a", "token-1", stand_in_.base_url(), 0};
    }
    void TearDown() override { identity_cache::clear(); }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : stand_in_.recorded()) out.push_back(r.method + " " + r.target);
        return out;
    }

    test::ProductServerStandIn stand_in_;
    std::unique_ptr<TavikServerClient> client_;
    AccountBearer account_;
};

TEST_F(DocumentClient, OperationsSendTheirPathsAndReadTheirRecords) {
    stand_in_.script("GET", "/v0/collab/projects/{}/documents/{}", {json_reply(200, snapshot()), json_reply(404, "none")});
    auto settings = runtime::block_on(get_project_settings_document_with_account(*client_, account_, "p1"));
    ASSERT_TRUE(settings) << settings.error().to_string();
    EXPECT_EQ(settings->revision, 4u);
    auto timeline = runtime::block_on(get_timeline_document_with_account(*client_, account_, "p1"));
    ASSERT_TRUE(timeline) << timeline.error().to_string();
    EXPECT_FALSE(*timeline) << "404 is no timeline document";

    stand_in_.script("POST", "/v0/collab/projects/{}/documents/{}", {json_reply(200, snapshot())});
    ASSERT_TRUE(runtime::block_on(
        create_project_settings_document_with_account(*client_, account_, "p1", "d1", {{"x", 1}}, "hh")));
    const auto created = stand_in_.recorded("POST", "/v0/collab/projects/p1/documents/project-settings");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].body, R"({"content_hash":"hh","document_id":"d1","initial_state":{"x":1},"schema_version":1})");

    stand_in_.script("POST", "/v0/collab/projects/{}/documents/{}/{}/commits",
                     {json_reply(409, "project_document_patch_base_conflict")});
    auto conflict = runtime::block_on(commit_sync_document_with_account(*client_, account_, "p1", "canvas-workspace",
                                                                        "w1", {{"expected_revision", 3}}));
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().to_string(), R"(unexpected status 409: "project_document_patch_base_conflict")");

    stand_in_.script("GET", "/v0/collab/projects/{}/documents", {json_reply(200, nlohmann::json::array()),
                                                                 json_reply(200, nlohmann::json::object())});
    auto none = runtime::block_on(list_canvas_workspace_sync_documents_with_account(*client_, account_, "p1"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto object = runtime::block_on(list_canvas_workspace_sync_documents_with_account(*client_, account_, "p1"));
    ASSERT_FALSE(object);
    EXPECT_NE(object.error().to_string().find("a sequence"), std::string::npos) << object.error().to_string();

    stand_in_.script("GET", "/v0/collab/projects/{}/documents/{}", {json_reply(200, "")});
    auto empty = runtime::block_on(get_sync_document_with_account(*client_, account_, "p1", "timeline", std::nullopt));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, ServerError::Kind::Serialization);

    stand_in_.script("POST", "/v0/collab/projects/{}/workspaces/{}/commits", {json_reply(200, nlohmann::json::array({1}))});
    auto committed = runtime::block_on(
        project_workspaces::commit_project_workspace_with_account(*client_, account_, "p1", "w1", {{"title", "t"}}));
    ASSERT_TRUE(committed);
    EXPECT_EQ(*committed, nlohmann::json::array({1})) << "a Workspace answer is passed on whatever its shape";

    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "GET /v0/collab/projects/p1/documents/project-settings",
                             "GET /v0/collab/projects/p1/documents/timeline",
                             "POST /v0/collab/projects/p1/documents/project-settings",
                             "POST /v0/collab/projects/p1/documents/canvas-workspace/w1/commits",
                             "GET /v0/collab/projects/p1/documents?kind=canvas-workspace",
                             "GET /v0/collab/projects/p1/documents?kind=canvas-workspace",
                             "GET /v0/collab/projects/p1/documents/timeline",
                             "POST /v0/collab/projects/p1/workspaces/w1/commits",
                         }));
}

}  // namespace
}  // namespace tavik::server::project_documents
