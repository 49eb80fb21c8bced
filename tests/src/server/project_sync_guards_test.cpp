// The guards of the long Project Sync operations and the short texts a
// failed server call leaves in the status.

#include "server/project_sync_guards.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::project::project_sync {
namespace {

using server::ServerError;
using types::project_model::ProjectId;

// The error's own text, without its kind's prefix.
std::string details(const TavikError& error) { return error.to_json()["details"].dump(); }
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

TEST(ProjectSyncGuards, ServerFailuresBecomeTheStatusTexts) {
    const std::pair<ServerError, std::string> cases[] = {
        {ServerError::network("timed out"), "offline"},
        {ServerError::auth_session_changed(), "account-mismatch"},
        {ServerError::bad_status(409, "stale"), "conflict"},
        {ServerError::bad_status(429, "slow down"), "offline"},
        {ServerError::bad_status(500, "boom"), ServerError::bad_status(500, "boom").to_string()},
        {ServerError::forbidden("no"), ServerError::forbidden("no").to_string()},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(sync_error_message(error), text) << error.to_string();
}

TEST(ProjectSyncGuards, AStepsServerFailureIsOfflineOrNamesTheStep) {
    const std::pair<ServerError, std::string> cases[] = {
        {ServerError::network("timed out"), "Project Sync is offline"},
        {ServerError::bad_status(429, "slow down"), "Project Sync is offline"},
        {ServerError::bad_status(500, "boom"),
         "Could not read AI Studio sync: " + ServerError::bad_status(500, "boom").to_string()},
    };
    for (const auto& [error, text] : cases) {
        const TavikError failure = team_sync_server_failure("read AI Studio sync", error);
        EXPECT_EQ(failure.code(), "Io");
        EXPECT_EQ(details(failure), quoted(text));
    }
}

TEST(ProjectSyncGuards, TheExpectedIdMustBeTheLowerCaseTextByteForByte) {
    const ProjectId id = *ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000ab");
    EXPECT_TRUE(require_expected_project_id(id, "5e5e5e5e-0000-4000-8000-0000000000ab"));
    for (const char* expected : {"5E5E5E5E-0000-4000-8000-0000000000AB", "5e5e5e5e-0000-4000-8000-0000000000ab ",
                                 "5e5e5e5e000040008000 0000000000ab", ""}) {
        const auto checked = require_expected_project_id(id, expected);
        ASSERT_FALSE(checked) << expected;
        EXPECT_EQ(details(checked.error()), quoted("Project changed before Project Sync could start"));
    }
}

TEST(ProjectSyncGuards, TheCatalogueErrorKeepsItsReason) {
    EXPECT_EQ(details(catalog_error(std::string("disk gone"))), quoted("disk gone"));
    EXPECT_EQ(details(catalog_error(std::nullopt)), quoted("local project catalog unavailable"));
    EXPECT_EQ(details(catalog_error(std::string())), quoted("local project catalog unavailable"));
}

TEST(ProjectSyncGuards, AnOperationNoticesAnotherProjectOpenedWhileItWaited) {
    auto state = state::app::testing::make_main_state("Film");
    auto set = [&](std::optional<ProjectId> id) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await state->project.project_id.write();
            *slot = id;
        }());
    };
    auto none = runtime::block_on(active_project_id(*state));
    ASSERT_FALSE(none);
    EXPECT_EQ(details(none.error()), quoted("No project is open"));

    const ProjectId first = ProjectId::random();
    set(first);
    auto started = runtime::block_on(active_project_id(*state));
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, first);
    EXPECT_TRUE(runtime::block_on(require_active_sync_project(*state, first)));

    set(ProjectId::random());  // closed and reopened as another project
    const auto moved = runtime::block_on(require_active_sync_project(*state, first));
    ASSERT_FALSE(moved);
    EXPECT_EQ(details(moved.error()), quoted("Project changed while Project Sync was activating"));
    EXPECT_EQ(moved.error().code(), "ProjectRepository");
    set(std::nullopt);
    EXPECT_FALSE(runtime::block_on(require_active_sync_project(*state, first)));
}

TEST(ProjectSyncGuards, AStartedOperationHoldsTheWindowsSyncMutexAndARefusedOneNeverTakesIt) {
    auto state = state::app::testing::make_main_state("Film");
    const ProjectId id = *ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000ab");
    auto mutex_free = [&] { return state->project.project_sync.try_lock().owns_lock(); };

    auto closed = runtime::block_on(start_project_sync_operation(*state, std::nullopt));
    ASSERT_FALSE(closed);
    EXPECT_EQ(details(closed.error()), quoted("No project is open"));
    runtime::block_on([&]() -> runtime::Task<void> {
        auto slot = co_await state->project.project_id.write();
        *slot = id;
    }());
    auto moved = runtime::block_on(start_project_sync_operation(*state, "5E5E5E5E-0000-4000-8000-0000000000AB"));
    ASSERT_FALSE(moved);
    EXPECT_EQ(details(moved.error()), quoted("Project changed before Project Sync could start"));
    EXPECT_TRUE(mutex_free());

    for (std::optional<std::string> expected : {std::optional<std::string>(), std::optional<std::string>(id.to_string())}) {
        auto started = runtime::block_on(start_project_sync_operation(*state, expected));
        ASSERT_TRUE(started) << started.error().to_string();
        EXPECT_EQ(started->project_id, id);
        EXPECT_FALSE(mutex_free());
        started->sync_lock.release();
        EXPECT_TRUE(mutex_free());
    }
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
