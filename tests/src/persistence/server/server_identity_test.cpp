#include "persistence/server/server_identity.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "src/commands/project/server_fixture.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::testing {
namespace {

using Ensured = Result<std::string>;

class ServerIdentity : public ServerProjectFixture {
public:
    Ensured ensure(state::app::AppState& state) {
        return runtime::block_on(ensure_server_project_id_inner(app_, state, *client_, nullptr));
    }
    Ensured ensure() { return ensure(*state_); }
    std::string local_id() const { return project_id_.to_string(); }
    std::string derived_id() const { return derived_server_project_id(project_id_, "acct-a"); }
    ServerLink link_of(std::string id, std::optional<std::string> origin, std::optional<std::string> account) const {
        ServerLink link;
        link.project_id = std::move(id);
        link.last_synced_at = "2026-01-01T00:00:00+00:00";
        link.server_origin = std::move(origin);
        link.account_id = std::move(account);
        return link;
    }
};

TEST_F(ServerIdentity, DerivedIdIsVersionFiveOfTheAccountUnderTheProject) {
    const ProjectId project = ProjectId::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
    // The DNS namespace of RFC 9562 with the name "python.org".
    EXPECT_EQ(derived_server_project_id(project, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_NE(derived_server_project_id(project, "acct-a"), derived_server_project_id(project, "acct-b"));
}

// One row per road of a personal project: what the sidecar holds before,
// what the server knows, and what the run answers, leaves in the sidecar
// and announces.
struct Road {
    std::string name;
    std::function<void(ServerIdentity&)> arrange;
    enum Answer { Local, Derived, Stored } answer;
    enum Sidecar { WrittenWithAnswer, Unchanged } sidecar;
    bool announced;
};

class ServerIdentityRoad : public ServerIdentity, public ::testing::WithParamInterface<Road> {};

const Road kRoads[] = {
    {"NoStoredLink", [](ServerIdentity&) {}, Road::Local, Road::WrittenWithAnswer, true},
    {"StoredLinkConfirmed",
     [](ServerIdentity& t) {
         t.store_link(t.link_of("srv-1", t.stand_in_.base_url(), "acct-a"));
         t.stand_in_.put_project("srv-1", "acct-a");
     },
     Road::Stored, Road::WrittenWithAnswer, false},
    {"StoredLinkGone404",
     [](ServerIdentity& t) { t.store_link(t.link_of("srv-gone", t.stand_in_.base_url(), "acct-a")); }, Road::Local,
     Road::WrittenWithAnswer, true},
    {"LegacyLink", [](ServerIdentity& t) { t.store_link(t.link_of("old-id", std::nullopt, std::nullopt)); },
     Road::Local, Road::Unchanged, true},
    {"ForeignAccount",
     [](ServerIdentity& t) { t.store_link(t.link_of("srv-b", t.stand_in_.base_url(), "acct-b")); }, Road::Derived,
     Road::Unchanged, true},
    {"ForeignServer",
     [](ServerIdentity& t) { t.store_link(t.link_of("srv-c", "https://elsewhere.example", "acct-a")); },
     Road::Derived, Road::Unchanged, true},
    {"LocalIdRefused409", [](ServerIdentity& t) { t.stand_in_.refuse_project_id(t.local_id()); }, Road::Derived,
     Road::Unchanged, true},
};

TEST_P(ServerIdentityRoad, AnswersRecordsAndAnnounces) {
    const Road& road = GetParam();
    road.arrange(*this);
    const std::optional<ServerLink> before = stored_link();

    log::Capture logged;
    const Ensured id = ensure();
    ASSERT_TRUE(id) << id.error().to_string();
    for (const auto& record : logged.records()) {
        EXPECT_EQ(log::format_line(record).find("tok-a"), std::string::npos) << "the bearer token is never logged";
    }
    const std::string expected = road.answer == Road::Local     ? local_id()
                                 : road.answer == Road::Derived ? derived_id()
                                                                : std::string("srv-1");
    EXPECT_EQ(*id, expected);
    ASSERT_TRUE(stand_in_.project(expected)) << "the server holds the answer";

    const auto after = stored_link();
    if (road.sidecar == Road::Unchanged) {
        EXPECT_EQ(after, before);
    } else {
        ASSERT_TRUE(after);
        EXPECT_EQ(after->project_id, expected);
        EXPECT_EQ(after->server_origin, stand_in_.base_url());
        EXPECT_EQ(after->account_id, "acct-a");
        EXPECT_EQ(after->last_synced_at, road.announced ? stand_in_.project(expected)->updated_at
                                                        : std::string("2026-01-01T00:00:00+00:00"));
    }
    EXPECT_EQ(sync_done_events(), road.announced ? 1u : 0u);
    if (road.announced) {
        EXPECT_EQ(app_.emitted().back().payload, (nlohmann::json{{"success", true},
                                                                 {"project_id", expected},
                                                                 {"synced_at", stand_in_.project(expected)->updated_at},
                                                                 {"error", nullptr}}));
    }

    const auto link = cached(*state_);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->server_project_id, expected);
    EXPECT_EQ(link->account_id, "acct-a");
    EXPECT_EQ(link->entry_path, root() / ".tavik" / "project.tavik");

    // The cache answers the next run without a server call or event.
    stand_in_.clear_requests();
    const Ensured again = ensure();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, expected);
    EXPECT_TRUE(stand_in_.requests().empty());
    EXPECT_EQ(sync_done_events(), road.announced ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Roads, ServerIdentityRoad, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& road_info) { return road_info.param.name; });

TEST_F(ServerIdentity, BothIdsRefusedFailsWithTheSecondAnswer) {
    stand_in_.refuse_project_id(local_id());
    stand_in_.refuse_project_id(derived_id());
    const Ensured id = ensure();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().to_string(),
              R"(IO error: Could not enroll server project: unexpected status 409: {"detail":"project id already in use"})");
    const auto posts = std::ranges::count(stand_in_.requests(), std::string("POST /v0/projects"));
    EXPECT_EQ(posts, 2) << "one retry, never a third attempt";
    EXPECT_FALSE(cached(*state_));
    EXPECT_EQ(sync_done_events(), 0u);
}

TEST_F(ServerIdentity, AnAccountSwitchDuringEnrolmentRecordsNothing) {
    stand_in_.on_request([](const test::HttpRequest& request) {
        if (request.method != "POST") return;
        server::types::UserResponse other;
        other.user_id = "acct-b";
        runtime::block_on(server::identity_cache::save(other));
    });
    const Ensured id = ensure();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().to_string(), "Edit rejected: The server account changed while resolving this project");
    EXPECT_FALSE(stored_link());
    EXPECT_FALSE(cached(*state_));
    EXPECT_EQ(sync_done_events(), 0u);
}

TEST_F(ServerIdentity, ASignOutBetweenTwoRunsStopsTheCachedAnswer) {
    ASSERT_TRUE(ensure());
    client_->set_access_token(std::nullopt);
    client_->bump_auth_epoch();
    const Ensured id = ensure();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().to_string(),
              "IO error: Could not verify server project account: not authenticated (no active session)");

    // Another account signs in: the cached link of acct-a no longer matches.
    sign_in("tok-b", "acct-b");
    const Ensured other = ensure();
    ASSERT_TRUE(other) << other.error().to_string();
    EXPECT_EQ(*other, derived_server_project_id(project_id_, "acct-b")) << "the stored link is acct-a's";
    EXPECT_EQ(cached(*state_)->account_id, "acct-b");
    EXPECT_EQ(stored_link()->account_id, "acct-a");
}

TEST_F(ServerIdentity, TwoWindowsCallingAtOnceRunOneAfterTheOther) {
    auto second = state::app::testing::make_main_state();
    const ProjectId other_id = open_project(*second, "p2", "Cut Two");
    // Slow lookups widen the window in which two runs could interleave.
    stand_in_.on_request([](const test::HttpRequest& request) {
        if (request.method == "GET") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    ASSERT_TRUE(runtime::block_on(client_->capture_account_bearer()));
    stand_in_.clear_requests();

    auto first_run = asio::co_spawn(runtime::async_pool(), ensure_server_project_id_inner(app_, *state_, *client_, nullptr),
                                    asio::use_future);
    auto second_run = asio::co_spawn(runtime::async_pool(), ensure_server_project_id_inner(app_, *second, *client_, nullptr),
                                     asio::use_future);
    ASSERT_TRUE(first_run.get());
    ASSERT_TRUE(second_run.get());

    // Each run looks its id up and creates it; no request of one run falls
    // between those of the other.
    std::vector<std::string> owners;
    for (const auto& request : stand_in_.requests()) {
        if (request.find(project_id_.to_string()) != std::string::npos) owners.push_back("a");
        else if (request.find(other_id.to_string()) != std::string::npos) owners.push_back("b");
        else owners.push_back(owners.empty() ? "?" : owners.back());  // the POST follows its GET
    }
    ASSERT_EQ(owners.size(), 4u);
    EXPECT_EQ(owners[0], owners[1]);
    EXPECT_EQ(owners[2], owners[3]);
    EXPECT_NE(owners[0], owners[2]);
}

TEST_F(ServerIdentity, TeamProjectsAnswerTheirLocalIdWithoutTheServer) {
    auto team_state = state::app::testing::make_main_state();
    const ProjectId team_id = open_project(*team_state, "team", "Team Cut", CatalogProjectOwnership::team("t-1"));
    const auto bind = [&](std::string origin) {
        bridge::sidecar::AppMeta meta;
        meta.version = 3;
        ServerLink link;
        link.project_id = team_id.to_string();
        link.ownership_kind = "team";
        link.team_id = "t-1";
        link.server_origin = std::move(origin);
        meta.server = link;
        write_file(root("team") / ".tavik" / "meta.json", *json::to_pretty_text(meta));
    };
    struct Case {
        std::optional<std::string> origin;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "Edit rejected: This Team workspace must be explicitly rebound to a server"},
        {"https://elsewhere.example", "Edit rejected: This Team workspace belongs to a different server"},
        {"  " + stand_in_.base_url() + " ", team_id.to_string()},
    };
    stand_in_.clear_requests();
    for (const Case& c : cases) {
        if (c.origin) bind(*c.origin);
        const Ensured id = ensure(*team_state);
        EXPECT_EQ(id ? *id : id.error().to_string(), c.answer);
    }
    EXPECT_TRUE(stand_in_.requests().empty());
    const auto link = cached(*team_state);
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->account_id) << "a team link never answers a personal lookup";
}

TEST_F(ServerIdentity, RefusesWithoutAnOpenProjectOrCatalogueEntry) {
    auto empty = state::app::testing::make_main_state();
    const Ensured none = ensure(*empty);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              "Project repository error: cannot enroll a server project when no project is open");

    const ProjectId stranger = ProjectId::random();
    runtime::block_on([](state::app::AppState& s, ProjectId id) -> runtime::Task<void> {
        auto slot = co_await s.project.project_id.write();
        *slot = id;
    }(*state_, stranger));
    const Ensured absent = ensure();
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().to_string(), "Project repository error: active Project " + stranger.to_string() +
                                              " is absent from the local catalog");
}

}  // namespace
}  // namespace tavik::commands::project::testing
