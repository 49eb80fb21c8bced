// Which project id the server files a project's creative assets under, and
// the query pairs of a space.

#include "creative_assets/creative_asset_spaces.hpp"

#include "server/client.hpp"
#include "src/commands/creative_assets/linked_project_fixture.hpp"

namespace tavik::commands::testing {
namespace {

using nlohmann::json;
namespace ca = creative_assets;
using bridge::sidecar::ServerLink;
using state::local_project_repository::CatalogProjectOwnership;

ServerLink link_for(std::string project, std::optional<std::string> origin, std::optional<std::string> account) {
    ServerLink link;
    link.project_id = std::move(project);
    link.server_origin = std::move(origin);
    link.account_id = std::move(account);
    return link;
}

TEST(CreativeAssetSpaces, TheCanonicalIdFollowsOwnershipServerAndAccount) {
    struct Case {
        CatalogProjectOwnership ownership;
        std::optional<ServerLink> link;
        std::expected<std::string, std::string> canonical;
    };
    const std::string team_error = "This Team workspace belongs to another server or needs to be rebound";
    const std::string account_error = "Open this project to resolve its space for the current account";
    const std::vector<Case> cases = {
        {CatalogProjectOwnership::personal(), std::nullopt, "p1"},
        {CatalogProjectOwnership::unknown(), std::nullopt, "p1"},
        {CatalogProjectOwnership::personal(), link_for("srv-9", "https://s", "acct"), "srv-9"},
        {CatalogProjectOwnership::personal(), link_for("srv-9", "https://s", "other"), std::unexpected(account_error)},
        {CatalogProjectOwnership::personal(), link_for("srv-9", "https://t", "acct"), std::unexpected(account_error)},
        {CatalogProjectOwnership::personal(), link_for("srv-9", std::nullopt, "acct"), std::unexpected(account_error)},
        {CatalogProjectOwnership::personal(), link_for("srv/9", "https://s", "acct"),
         std::unexpected(std::string("Server project ID must be a safe stable ID"))},
        {CatalogProjectOwnership::team("t1"), link_for("srv-9", "https://s", "someone"), "p1"},
        {CatalogProjectOwnership::team("t1"), std::nullopt, std::unexpected(team_error)},
        {CatalogProjectOwnership::team("t1"), link_for("srv-9", "https://t", "acct"), std::unexpected(team_error)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ca::canonical_link("p1", c.ownership, c.link, "https://s", "acct"), c.canonical)
            << state::local_project_repository::debug_string(c.ownership);
    }
}

TEST(CreativeAssetSpaces, ASpaceBecomesItsKindAndIdentityPairs) {
    using Pairs = utils::FormPairs;
    struct Case {
        json space;
        std::expected<Pairs, std::string> pairs;
    };
    const std::vector<Case> cases = {
        {{{"kind", "shot"}, {"project_id", "p1"}, {"shot_id", "s1"}},
         Pairs{{"space_kind", "shot"}, {"space_project_id", "p1"}, {"space_shot_id", "s1"}}},
        {{{"kind", "personal"}, {"project_id", "ignored"}}, Pairs{{"space_kind", "personal"}}},
        {{{"kind", "team"}, {"team_id", "t1"}}, Pairs{{"space_kind", "team"}, {"space_team_id", "t1"}}},
        {{{"kind", "project"}, {"project_id", "p1"}}, Pairs{{"space_kind", "project"}, {"space_project_id", "p1"}}},
        {{{"kind", "Team"}, {"team_id", "t1"}}, std::unexpected(std::string("Unknown asset space kind"))},
        {{{"kind", 1}}, std::unexpected(std::string("Space kind is required"))},
        {json(nullptr), std::unexpected(std::string("Space kind is required"))},
        {{{"kind", "shot"}, {"project_id", "p1"}}, std::unexpected(std::string("Space identity is required"))},
        {{{"kind", "shot"}, {"project_id", 3}, {"shot_id", "s"}}, std::unexpected(std::string("Space identity is required"))},
        {{{"kind", "team"}, {"team_id", "t 1"}}, std::unexpected(std::string("Space identity must be a safe stable ID"))},
    };
    for (const auto& c : cases) EXPECT_EQ(ca::space_query(c.space), c.pairs) << c.space.dump();
}

class CanonicalProject : public LinkedProjectFixture {
public:
    void SetUp() override { start(+[](ipc::CommandDispatcher&) -> Result<void> { return {}; }); }
    // A catalogue project that is not open in the window.
    std::string other(const std::string& folder, const CatalogProjectOwnership& ownership) {
        return open_project(*elsewhere_, folder, folder, ownership).to_string();
    }
    void meta(const std::string& folder, std::optional<ServerLink> link) {
        bridge::sidecar::AppMeta meta;
        meta.version = 3;
        meta.server = std::move(link);
        project::testing::write_file(root(folder) / ".tavik" / "meta.json", *tavik::json::to_pretty_text(meta));
    }
    std::expected<json, std::string> normalized(json target) {
        server::AccountBearer account;
        account.user_id = "acct-a";
        account.base_url = stand_in_.base_url();
        const std::string expected_id = project_id_.to_string();
        const ca::SpaceProjectScope scope{expected_id, "srv-p1", &account};
        if (auto done = ca::normalize_project_field(app_, target, scope); !done) return std::unexpected(done.error());
        return target;
    }
    std::shared_ptr<state::app::AppState> elsewhere_ = state::app::testing::make_main_state();
};

TEST_F(CanonicalProject, EachProjectIdIsRewrittenAsTheCatalogueAndItsLinkSay) {
    const std::string plain = other("plain", CatalogProjectOwnership::personal());
    const std::string team = other("team", CatalogProjectOwnership::team("t1"));
    const std::string linked = other("linked", CatalogProjectOwnership::personal());
    meta("linked", link_for("srv-linked", stand_in_.base_url(), "acct-a"));
    const std::string foreign = other("foreign", CatalogProjectOwnership::personal());
    meta("foreign", link_for("srv-f", stand_in_.base_url(), "acct-b"));
    const std::string broken = other("broken", CatalogProjectOwnership::personal());
    project::testing::write_file(root("broken") / ".tavik" / "meta.json", "{\"version\": 3,");

    EXPECT_EQ(normalized({{"project_id", project_id_.to_string()}, {"x", 1}}),
              (json{{"project_id", "srv-p1"}, {"x", 1}}));
    EXPECT_EQ(normalized({{"project_id", plain}}), (json{{"project_id", plain}}));
    EXPECT_EQ(normalized({{"project_id", linked}}), (json{{"project_id", "srv-linked"}}));
    EXPECT_EQ(normalized({{"project_id", "never-seen"}}), (json{{"project_id", "never-seen"}}));
    EXPECT_EQ(normalized({{"project_id", team}}),
              std::unexpected(std::string("This Team workspace belongs to another server or needs to be rebound")));
    EXPECT_EQ(normalized({{"project_id", foreign}}),
              std::unexpected(std::string("Open this project to resolve its space for the current account")));
    const auto bad_json = normalized({{"project_id", broken}});
    ASSERT_FALSE(bad_json);
    EXPECT_NE(bad_json.error().find("line"), std::string::npos) << bad_json.error();
    EXPECT_EQ(normalized({{"project_id", std::string(257, 'a')}}),
              std::unexpected(std::string("Project ID must be a safe stable ID")));
    for (const json& untouched : {json{{"project_id", 42}}, json{{"project_id", nullptr}}, json{{"kind", "team"}},
                                  json::array({1})}) {
        EXPECT_EQ(normalized(untouched), untouched);
    }
}

}  // namespace
}  // namespace tavik::commands::testing
