#include "server/collab_session.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/collab.hpp"
#include "server/collab_connection.hpp"
#include "server/collab_docs.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/server/collab_manual_clock.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/loopback_http_server.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/wait_until.hpp"
#include "support/ws_peer.hpp"
#include "utils/log.hpp"

namespace tavik::server::collab {
namespace {

using namespace std::chrono_literals;
using test::wait_until_true;
using test::WsScript;

constexpr std::string_view kProject = "6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b";

class CollabSession : public ::testing::Test {
protected:
    void SetUp() override {
        token_store::set_credential_dir(nullptr);
        identity_cache::clear();
        set_time_source(clock_);
        stand_in_.add_account("tok-a", "acct-a");
        use_base(peer_.base_url());
        client_->set_access_token("tok-a");
        sessions_ = std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state("Team"));
        state::manage_project_sessions(app_.managed(), sessions_);
        open_project(kProject);
    }
    void TearDown() override {
        leave();
        EXPECT_TRUE(wait_for_session_tasks(30s));
        set_time_source(nullptr);
        client_->swap_proactive_refresh(std::nullopt);
        identity_cache::clear();
        std::error_code ignored;
        std::filesystem::remove(*token_store::sibling_path(outbox_name()), ignored);
    }

    void use_base(const std::string& base) {
        auto created = TavikServerClient::create(ServerConfig{base, ""});
        ASSERT_TRUE(created);
        client_ = std::make_shared<TavikServerClient>(std::move(*created));
    }
    void open_project(std::string_view id) {
        auto project = tavik::types::project_model::ProjectId::parse(id);
        runtime::block_on([](std::shared_ptr<state::ProjectSessions> sessions,
                             std::optional<tavik::types::project_model::ProjectId> value) -> runtime::Task<void> {
            auto held = co_await sessions->main()->state().project.project_id.write();
            *held = value;
        }(sessions_, project ? std::optional(*project) : std::nullopt));
    }
    static std::string outbox_name() { return "collab-outbox-" + std::string(kProject) + ".json"; }

    // The events of one name, in order.
    std::vector<nlohmann::json> events(std::string_view name) const {
        std::vector<nlohmann::json> out;
        for (const auto& e : app_.emitted()) {
            if (e.event == name) out.push_back(e.payload);
        }
        return out;
    }
    // "connecting connected error:superseded …"
    std::string states() const {
        std::string out;
        for (const auto& s : events("collab://status")) {
            if (!out.empty()) out += " ";
            out += s["state"].get<std::string>();
            if (!s["code"].is_null()) out += ":" + s["code"].get<std::string>();
        }
        return out;
    }
    bool states_are(const std::string& expected) const {
        return wait_until_true([&] { return states() == expected; });
    }
    bool states_end_with(const std::string& tail) const {
        return wait_until_true([&] {
            const auto all = states();
            return all.size() >= tail.size() && all.compare(all.size() - tail.size(), tail.size(), tail) == 0;
        });
    }
    // Fires the pending back-off (and polling) timers.
    void fire_waits() {
        ASSERT_TRUE(wait_until_true([&] { return !clock_->live_delays(1h).empty(); }));
        clock_->fire_up_to(1h);
    }

    std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
    test::ProductServerStandIn stand_in_;
    test::WsPeer peer_{stand_in_};
    std::shared_ptr<TavikServerClient> client_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::ProjectSessions> sessions_;
};

TEST_F(CollabSession, WithoutASessionTheStatusIsEmpty) {
    EXPECT_EQ(status(), nlohmann::json::parse(R"({"connected":false,"peers":[],"project_id":null,"you":null})"));
}

TEST_F(CollabSession, ConnectsDrainsAcknowledgesAndTurnsFramesIntoEvents) {
    peer_.script({WsScript{.frames = {R"({"type":"welcome","peers":[{"user_id":"u2"}],"you":{"user_id":"u1"}})",
                                      R"({"type":"peer_joined","user":{"user_id":"u3"}})"}}});
    join(&app_, *client_, std::string(kProject));
    ASSERT_TRUE(states_are("connecting connected"));
    ASSERT_TRUE(wait_until_true([&] { return events("collab://peers").size() == 2; }));
    EXPECT_EQ(events("collab://peers")[1],
              nlohmann::json::parse(R"({"peers":[{"user_id":"u2"},{"user_id":"u3"}],"you":{"user_id":"u1"}})"))
        << "the roster snapshot, never the frame";
    const std::string target = peer_.targets().at(0);
    EXPECT_EQ(target.substr(0, target.find('?')), "/v0/ws/canvas/" + std::string(kProject));
    EXPECT_NE(target.find("token=tok-a"), std::string::npos);
    EXPECT_NE(target.find("&device="), std::string::npos);

    broadcast_ops(std::string(kProject), "c1", {{"n", 1}}, nullptr);
    broadcast_ops(std::string("another-project"), "c2", {{"n", 2}}, nullptr);
    ASSERT_TRUE(wait_until_true([&] { return events("collab://ops").size() == 1; })) << "the echo comes back";
    ASSERT_TRUE(wait_until_true([&] { return status()["outbox"]["awaiting_ack"] == 0; })) << "and acknowledges";
    EXPECT_EQ(peer_.received().size(), 1u) << "another project's frame is not queued";

    send_presence({{"type", "cursor"}, {"x", 3}});
    ASSERT_TRUE(wait_until_true([&] { return peer_.received().size() == 2; }));
    EXPECT_EQ(nlohmann::json::parse(peer_.received()[1]), nlohmann::json::parse(R"({"type":"presence","x":3})"));

    peer_.send("not json");
    peer_.send(R"({"type":"message_posted","id":1})");
    ASSERT_TRUE(wait_until_true([&] { return events("collab://messages").size() == 1; }));
    const auto now = status();
    EXPECT_EQ(now["project_id"], kProject);
    EXPECT_EQ(now["connected"], true);
    EXPECT_EQ(now["ended"], nullptr);
    EXPECT_EQ(now["you"], nlohmann::json::parse(R"({"user_id":"u1"})"));
}

TEST_F(CollabSession, FramesOfAProjectThatIsNotOpenAcknowledgeButEmitNothing) {
    peer_.script({WsScript{.echo_acks = false}});
    open_project("00000000-0000-4000-8000-000000000001");
    log::Capture logs;
    join(&app_, *client_, std::string(kProject));
    ASSERT_TRUE(states_are("connecting connected"));
    broadcast_ops(std::nullopt, "c1", {{"n", 1}}, nullptr);
    ASSERT_TRUE(wait_until_true([&] { return status()["outbox"]["awaiting_ack"] == 1; }));
    // The counters are the process's: a session an earlier test left closing
    // may still drop a frame of its own, so count at least this test's two.
    const auto dropped = frame_counters().dropped_foreign_project.load();
    peer_.send(R"({"type":"ops","commit_id":"c1"})");
    peer_.send(R"({"type":"peer_joined","user":{"user_id":"u9"}})");
    ASSERT_TRUE(wait_until_true([&] { return frame_counters().dropped_foreign_project.load() >= dropped + 2; }));
    EXPECT_EQ(status()["outbox"]["awaiting_ack"], 0);
    EXPECT_EQ(status()["peers"], nlohmann::json::array()) << "the roster is not touched";
    EXPECT_TRUE(events("collab://ops").empty());
    EXPECT_TRUE(events("collab://peers").empty());
    EXPECT_FALSE(logs.with_message("collab: inbound frame dropped, the room is not the open project").empty());
}

TEST_F(CollabSession, RejoiningReplacesTheSessionAndReopensTheStoredOutbox) {
    peer_.script({WsScript{.echo_acks = false}, WsScript{.echo_acks = false}});
    join(&app_, *client_, std::string(kProject));
    ASSERT_TRUE(states_are("connecting connected"));
    broadcast_ops(std::nullopt, "kept", {{"n", 1}}, nullptr);
    ASSERT_TRUE(wait_until_true([&] { return peer_.received().size() == 1; }));
    log::Capture logs;
    join(&app_, *client_, std::string(kProject));
    ASSERT_TRUE(wait_until_true([&] { return peer_.received().size() == 2; })) << "sent again from the file";
    EXPECT_EQ(peer_.received()[0], peer_.received()[1]);
    EXPECT_EQ(peer_.accepted(), 2u);
    EXPECT_EQ(logs.with_message("collab: a live session is being replaced").size(), 1u);
}

TEST_F(CollabSession, SupersededEndsTheSession) {
    peer_.script({WsScript{.close_code = kCloseSuperseded}});
    join(&app_, *client_, std::string(kProject));
    ASSERT_TRUE(states_are("connecting connected error:superseded"));
    EXPECT_EQ(events("collab://status").back()["message"], "this project was opened in another session");
    EXPECT_EQ(status()["ended"], "superseded");
    EXPECT_EQ(status()["connected"], false);
    auto rejected = send_document_frame(kProject, R"({"type":"doc.awareness","doc_key":"d"})", false);
    EXPECT_EQ(rejected, std::unexpected(std::string("document transport stopped")));
}

TEST_F(CollabSession, AccessRevokedTwiceEndsAndTheOutboxStaysHeldBetween) {
    peer_.script({WsScript{.close_code = kCloseAccessRevoked}, WsScript{.echo_acks = false}});
    join(&app_, *client_, std::string(kProject));
    ASSERT_TRUE(states_end_with("error:access_revoked reconnecting"));
    broadcast_ops(std::nullopt, "held", {{"n", 1}}, nullptr);
    send_presence({{"x", 1}});
    fire_waits();
    ASSERT_TRUE(states_end_with("reconnecting connecting connected"));
    ASSERT_TRUE(wait_until_true([&] { return peer_.received().size() == 1; }));
    EXPECT_EQ(nlohmann::json::parse(peer_.received()[0])["type"], "presence") << "only transient frames go";
    EXPECT_EQ(status()["outbox"]["held"], true);
    EXPECT_EQ(status()["outbox"]["awaiting_ack"], 1);

    peer_.close(kCloseAccessRevoked);  // the accepted socket is revoked too
    ASSERT_TRUE(states_end_with("connecting connected error:access_revoked"));
    EXPECT_EQ(status()["ended"], "access_revoked");
    EXPECT_EQ(states(), "connecting connected error:access_revoked reconnecting connecting connected error:access_revoked");
}

TEST_F(CollabSession, WithoutASignedInUserTheSessionIsRefused) {
    client_->set_access_token(std::nullopt);
    join(&app_, *client_, std::string(kProject));
    ASSERT_TRUE(states_are("connecting error:not_a_member"));
    EXPECT_EQ(events("collab://status").back()["message"], "not authenticated (no active session)");
    EXPECT_EQ(status()["ended"], "refused");
}

TEST_F(CollabSession, AnUnauthorisedUpgradeRefreshesOnceThenRetriesLater) {
    stand_in_.add_refresh_token("refresh-1", "acct-a");
    runtime::block_on(client_->set_refresh_token_durable("refresh-1"));
    peer_.script({WsScript{.refuse_status = 401}, WsScript{.refuse_status = 401}, WsScript{.refuse_status = 403},
                  WsScript{.refuse_status = 403}});
    join(&app_, *client_, std::string(kProject));
    ASSERT_TRUE(states_are("connecting reconnecting"));
    EXPECT_EQ(peer_.targets().size(), 2u);
    EXPECT_EQ(stand_in_.recorded("POST", "/v0/auth/refresh").size(), 1u);
    EXPECT_EQ(peer_.targets()[0].find("token=tok-a") != std::string::npos, true);
    EXPECT_EQ(peer_.targets()[1].find("token=tok-a"), std::string::npos) << "the refreshed bearer";
    fire_waits();
    ASSERT_TRUE(states_are("connecting reconnecting connecting error:not_a_member")) << "403 after the refresh ends it";
    EXPECT_EQ(events("collab://status").back()["message"], "unexpected status 403: ");
}

TEST_F(CollabSession, AnUnreachableServerWaitsAtMostThreeSecondsAndAnAnswerEndsTheWait) {
    use_base("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()));
    client_->set_access_token("tok-a");
    join(&app_, *client_, std::string(kProject));
    ASSERT_TRUE(states_are("connecting reconnecting"));
    // The polling task's 5 s and the back-off's 1 s, each at 3/4.
    ASSERT_TRUE(wait_until_true([&] { return clock_->live_delays(1h).size() == 2; }));
    for (auto delay : clock_->live_delays(1h)) EXPECT_LE(delay, 3750ms);
    server_answered(kProject);
    ASSERT_TRUE(states_are("connecting reconnecting connecting reconnecting")) << "no timer fired";
}

TEST_F(CollabSession, AServerErrorFollowsTheFullBackoff) {
    peer_.script({WsScript{.refuse_status = 500}, WsScript{.refuse_status = 500}, WsScript{.refuse_status = 500},
                  WsScript{.refuse_status = 500}});
    join(&app_, *client_, std::string(kProject));
    std::vector<std::chrono::milliseconds> waits;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        ASSERT_TRUE(wait_until_true([&] { return peer_.targets().size() == static_cast<std::size_t>(attempt); }));
        ASSERT_TRUE(wait_until_true([&] {
            for (auto d : clock_->live_delays(1h)) {
                if (d != 3750ms) return true;
            }
            return false;
        }));
        for (auto d : clock_->live_delays(1h)) {
            if (d != 3750ms) waits.push_back(d);
        }
        server_answered(kProject);  // heard, but the server answered: no early attempt
        clock_->fire_up_to(1h);
    }
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{750ms, 1500ms, 3000ms, 6000ms}));
}

TEST_F(CollabSession, AConnectionLostWithinItsFirstSecondKeepsTheBackoffGrowing) {
    peer_.script({WsScript{.drop = true}, WsScript{.drop = true}, WsScript{}});
    join(&app_, *client_, std::string(kProject));
    ASSERT_TRUE(states_are("connecting connected reconnecting"));
    ASSERT_TRUE(wait_until_true([&] { return clock_->live_delays(1000ms).size() == 1; }));
    EXPECT_EQ(clock_->live_delays(1000ms), std::vector<std::chrono::milliseconds>{750ms});
    clock_->fire_up_to(1000ms);
    ASSERT_TRUE(states_are("connecting connected reconnecting connecting connected reconnecting"));
    ASSERT_TRUE(wait_until_true([&] { return clock_->live_delays(1500ms).size() == 1; }));
    EXPECT_EQ(clock_->live_delays(1500ms), std::vector<std::chrono::milliseconds>{1500ms}) << "doubled, not reset";
}

TEST_F(CollabSession, AnOutboxInMemoryCannotKeepDocumentUpdates) {
    join(&app_, *client_, "room-1");  // not a UUID: no file, and no polling
    ASSERT_TRUE(states_are("connecting connected"));
    EXPECT_EQ(documents::send("room-1", {{"type", "doc.update"}, {"doc_key", "d"}}),
              std::unexpected(std::string("document could not be saved locally")));
    EXPECT_EQ(status()["outbox"]["awaiting_ack"], 1) << "queued in memory, the task not woken";
    EXPECT_EQ(documents::send(kProject, {{"type", "doc.sync"}}),
              std::unexpected(std::string("document project is not joined")));
    EXPECT_TRUE(documents::send("room-1", {{"type", "doc.awareness"}, {"doc_key", "d"}}));
    ASSERT_TRUE(wait_until_true([&] { return peer_.received().size() == 2; })) << "the next drain takes both";
    EXPECT_EQ(nlohmann::json::parse(peer_.received()[0])["type"], "doc.update");
    EXPECT_EQ(nlohmann::json::parse(peer_.received()[1])["type"], "doc.awareness");
    EXPECT_EQ(status()["outbox"]["degraded"], true);
}

}  // namespace
}  // namespace tavik::server::collab
