// The cached team workspace collection: what is refused before anything is
// written, what a store replaces, and reading back.

#include <gtest/gtest.h>

#include "state/local_project_repository/project_sync_team_cache.hpp"
#include "scratch_repository.hpp"

namespace tavik::state::local_project_repository {
namespace {

using types::project_model::ProjectId;

class TeamCache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(store_.open_error(), "");
        team_ = store_.add_project("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "Team film");
        personal_ = store_.add_project("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "Mine");
        store_.exec("UPDATE projects SET ownership_kind = 'team', owner_team_id = 'team-1' WHERE id = '" +
                    team_.to_string() + "'; UPDATE projects SET ownership_kind = 'personal' WHERE id = '" +
                    personal_.to_string() + "';");
    }

    std::string rows() const {
        return store_.sql("SELECT project_id, account_id, owner_team_id, server_origin, collection_json FROM "
                          "team_workspace_cache ORDER BY account_id, server_origin;");
    }

    test::ScratchRepository store_{"team-cache"};
    ProjectId team_, personal_;
    const nlohmann::json collection_ = nlohmann::json::parse(R"([{"name":"Look dev","id":"w1"}])");
};

TEST_F(TeamCache, RefusalsWriteNothing) {
    ASSERT_TRUE(cache_team_workspace_collection(store_.repo(), team_, "acct", "team-1", "https://s", collection_));
    const auto before = rows();
    struct Case {
        ProjectId project;
        std::string account, team, origin;
        nlohmann::json collection;
        std::string error;
    } cases[] = {
        {team_, "   ", "team-1", "https://s", collection_,
         "Team Workspace cache requires account, Team, and server authority"},
        {team_, "acct", "", "https://s", collection_,
         "Team Workspace cache requires account, Team, and server authority"},
        {team_, "acct", "team-1", "\t", collection_,
         "Team Workspace cache requires account, Team, and server authority"},
        {team_, "acct", "team-1", "https://s", nlohmann::json::object(),
         "Team Workspace cache must contain a validated collection"},
        {team_, "acct", "team-2", "https://s", collection_,
         "Team Workspace cache authority does not match Project ownership"},
        {personal_, "acct", "team-1", "https://s", collection_,
         "Team Workspace cache authority does not match Project ownership"},
        {ProjectId::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc").value(), "acct", "team-1", "https://s",
         collection_, "Team Workspace cache authority does not match Project ownership"},
    };
    for (const auto& c : cases) {
        auto r = cache_team_workspace_collection(store_.repo(), c.project, c.account, c.team, c.origin,
                                                 c.collection);
        ASSERT_FALSE(r) << c.account << "/" << c.team << "/" << c.origin;
        EXPECT_EQ(r.error().to_string(), "invalid document operation: " + c.error);
    }
    EXPECT_EQ(rows(), before);
}

TEST_F(TeamCache, StoreReplacesPerAccountTeamAndOrigin) {
    ASSERT_TRUE(cache_team_workspace_collection(store_.repo(), team_, " acct ", "team-1 ", " https://s",
                                                nlohmann::json::array()));
    const auto first_time = store_.sql("SELECT fetched_at FROM team_workspace_cache;");
    ASSERT_TRUE(cache_team_workspace_collection(store_.repo(), team_, "acct", "team-1", "https://s", collection_));
    ASSERT_TRUE(cache_team_workspace_collection(store_.repo(), team_, "other", "team-1", "https://s",
                                                nlohmann::json::array()));
    // Stored trimmed, compact, with sorted keys; the second store replaced
    // the first.
    EXPECT_EQ(rows(), team_.to_string() + "|acct|team-1|https://s|[{\"id\":\"w1\",\"name\":\"Look dev\"}]\n" +
                          team_.to_string() + "|other|team-1|https://s|[]\n");
    EXPECT_NE(store_.sql("SELECT fetched_at FROM team_workspace_cache WHERE account_id = 'acct';"), first_time);

    // Found with or without the spaces; other combinations find nothing.
    for (const auto& [account, team, origin] : {std::tuple{"acct", "team-1", "https://s"},
                                                std::tuple{"  acct", " team-1", "https://s  "}}) {
        auto got = cached_team_workspace_collection(store_.repo(), team_, account, team, origin);
        ASSERT_TRUE(got) << got.error().to_string();
        EXPECT_EQ(*got, collection_);
    }
    for (const auto& project : {team_, ProjectId::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc").value()}) {
        auto none = cached_team_workspace_collection(store_.repo(), project, "acct", "team-1", "https://other");
        ASSERT_TRUE(none) << none.error().to_string();
        EXPECT_FALSE(*none);
    }
}

TEST_F(TeamCache, DamagedCachedTextIsAnIntegrityFailure) {
    ASSERT_TRUE(cache_team_workspace_collection(store_.repo(), team_, "acct", "team-1", "https://s", collection_));
    store_.exec("UPDATE team_workspace_cache SET collection_json = '[{\"id\":';");
    auto got = cached_team_workspace_collection(store_.repo(), team_, "acct", "team-1", "https://s");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().to_string().starts_with(
        "project repository integrity check failed: Team Workspace cache contains invalid JSON: "))
        << got.error().to_string();
    EXPECT_EQ(store_.sql("SELECT collection_json FROM team_workspace_cache;"), "[{\"id\":\n");
}

}  // namespace
}  // namespace tavik::state::local_project_repository
