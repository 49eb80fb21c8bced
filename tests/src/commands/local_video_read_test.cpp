#include "commands/local_video_read.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <functional>

#include <gtest/gtest.h>

#include "persistence/sync/project_sync_authority.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_video_read {
namespace {

namespace fs = std::filesystem;
namespace authority = project::project_sync;
using local_video_context::CatalogueReads;
using local_video_context::ProjectId;
using local_video_context::ScopeSources;
using local_video_context::SessionIdentity;
using namespace std::chrono_literals;

constexpr const char* kServer = "https://tavik.example";

// A window with a registered project open, stand-in catalogue and identity
// around it, the real Team authority table (each test its own project id)
// and a stand-in auth lock and base URL.
class LocalVideoReadAdmission : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(root_ / ".tavik");
        root_ = fs::canonical(root_);
        runtime::block_on([](state::app::AppState& s, ProjectId id, std::string entry) -> runtime::Task<void> {
            { *co_await s.project.project_id.write() = id; }
            (co_await s.project.project.write())->project_info.file_path = std::move(entry);
        }(session_->state(), project_, (root_ / ".tavik" / "project.tavik").string()));
        server_.lock_auth = [this] { return auth_.lock(); };
        server_.base_url = [this]() -> runtime::Task<std::string> { co_return base_url_; };
    }

    ScopeSources sources() {
        ScopeSources sources;
        sources.account_epoch = [this] { return epoch_.load(); };
        sources.open_catalogue = [this]() -> local_video_context::Scoped<CatalogueReads> {
            CatalogueReads reads;
            reads.registered_location = [this](const ProjectId&) -> local_video_context::Scoped<std::optional<fs::path>> {
                return root_;
            };
            reads.sync_binding = [this](const ProjectId&) -> local_video_context::Scoped<CatalogueReads::Binding> {
                return binding_;
            };
            reads.team_id = [this](const ProjectId&) -> local_video_context::Scoped<std::optional<std::string>> {
                return team_;
            };
            return reads;
        };
        sources.meta_project_id = [this](const fs::path&) -> std::optional<std::string> {
            if (on_capture_) on_capture_(++captures_);
            return project_.to_string();
        };
        sources.session_identity = [this]() -> runtime::Task<std::optional<SessionIdentity>> {
            if (!binding_.account_id) co_return std::nullopt;
            co_return SessionIdentity{*binding_.account_id, kServer};
        };
        sources.verified_team_authority = [](const ProjectId&, std::string_view, std::string_view) { return true; };
        return sources;
    }

    void team_project() {
        binding_ = {std::string("user-1"), std::string(kServer)};
        team_ = "team-9";
    }
    // Verified once, then a new flight: the authority is pending again.
    std::uint64_t pending_again() {
        authority::mark_team_authority_verified_if_current(project_, authority::begin_team_authority_flight(project_),
                                                           "user-1", kServer);
        return authority::begin_team_authority_flight(project_);
    }

    local_video_context::Scoped<std::pair<LocalVideoScope, int>> read(AdmissionTarget target = WindowTarget{},
                                                                     AdmissionTiming timing = {2s, 10ms}) {
        auto held = sources();
        reads_ = 0;
        return runtime::block_on(access(session_, held, server_, target, [this](const LocalVideoScope&) {
            ++reads_;
            return local_video_context::Scoped<int>(42);
        }, timing));
    }

    test::ScratchDir scratch_{"local-video-read"};
    fs::path root_ = scratch_.path() / "project";
    ProjectId project_ = ProjectId::random();
    std::shared_ptr<state::ProjectSession> session_ =
        std::make_shared<state::ProjectSession>(state::app::testing::make_main_state());
    CatalogueReads::Binding binding_;
    std::optional<std::string> team_;
    std::atomic<std::uint64_t> epoch_{3};
    runtime::AsyncMutex auth_;
    std::string base_url_ = kServer;
    AdmissionServer server_;
    int reads_ = 0;
    // Runs inside each capture, before the authority is looked at.
    std::function<void(int)> on_capture_;
    int captures_ = 0;
};

TEST_F(LocalVideoReadAdmission, APersonalProjectReadsAtOnceAndAnswersItsScope) {
    auto answer = read();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->second, 42);
    EXPECT_EQ(answer->first.project_root, root_);
    EXPECT_EQ(reads_, 1);
}

TEST_F(LocalVideoReadAdmission, AReadFailureIsTheAnswer) {
    auto held = sources();
    auto answer = runtime::block_on(access(session_, held, server_, WindowTarget{}, [](const LocalVideoScope&) {
        return local_video_context::Scoped<int>(std::unexpected(std::string("Local task not found")));
    }));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Local task not found");
}

TEST_F(LocalVideoReadAdmission, ChangedProjectsAccountsAndServersAreRefusedWithoutReading) {
    binding_ = {std::string("user-1"), std::string(kServer)};
    auto first = read();
    ASSERT_TRUE(first) << first.error();

    epoch_ = 4;  // another account epoch since the stream began
    auto moved = read(WindowTarget{first->first});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Local task project or account changed while waiting for authority");

    base_url_ = "https://other.example";
    auto server = read();
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), "Local task server changed during read admission");
    EXPECT_EQ(reads_, 0);
}

TEST_F(LocalVideoReadAdmission, AStoredResultOfAnotherAccountIsRefused) {
    binding_ = {std::string("user-1"), std::string(kServer)};
    auto answer = read(StoredResultTarget{root_, {project_.to_string(), "user-2", kServer}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Local result belongs to a different account or server");
}

TEST_F(LocalVideoReadAdmission, ATeamProjectWithoutAnyAuthorityMustRestoreIt) {
    team_project();
    auto answer = read();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Team project authority must be restored before accessing local tasks");
}

TEST_F(LocalVideoReadAdmission, ATeamProjectIsReadOnceItsPendingAuthorityIsVerified) {
    team_project();
    const auto flight = pending_again();
    on_capture_ = [&](int capture) {
        if (capture == 3) authority::mark_team_authority_verified_if_current(project_, flight, "user-1", kServer);
    };
    auto answer = read();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(reads_, 1);
    EXPECT_EQ(captures_, 3);
}

TEST_F(LocalVideoReadAdmission, AuthorityThatStaysPendingTimesOut) {
    team_project();
    pending_again();
    auto answer = read(WindowTarget{}, {150ms, 20ms});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Timed out waiting for Team authority");
    EXPECT_EQ(reads_, 0);
}

TEST_F(LocalVideoReadAdmission, AuthorityRevokedWhileWaitingFailsTheRead) {
    team_project();
    const auto flight = pending_again();
    on_capture_ = [&](int capture) {
        if (capture != 2) return;
        authority::invalidate_team_authority_if_current(project_, flight);
        authority::mark_team_authority_verified_if_current(project_, authority::begin_team_authority_flight(project_),
                                                           "user-1", kServer);
    };
    auto answer = read();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Team authority was revoked while waiting");
    EXPECT_EQ(reads_, 0);
}

TEST_F(LocalVideoReadAdmission, ANewFlightWithoutRevocationOnlyMakesItWait) {
    team_project();
    const auto flight = pending_again();
    authority::mark_team_authority_verified_if_current(project_, flight, "user-1", kServer);
    std::uint64_t second = 0;
    on_capture_ = [&](int capture) {
        // Verified when asked, then a new flight: the read waits for the
        // new flight's verification, with the same revocation count.
        if (capture == 1) second = authority::begin_team_authority_flight(project_);
        if (capture == 2) authority::mark_team_authority_verified_if_current(project_, second, "user-1", kServer);
    };
    auto answer = read();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(captures_, 2);
    EXPECT_EQ(reads_, 1);
}

}  // namespace
}  // namespace tavik::commands::local_video_read
