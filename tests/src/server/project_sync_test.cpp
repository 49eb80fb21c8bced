// The sync status a save sends to the page, as far as this build computes
// it: the local-only status, and nothing (a deferred status) otherwise.

#include "server/project_sync.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync {
namespace {

using types::project_model::ProjectId;

void set_project_id(state::app::AppState& state, std::optional<ProjectId> id) {
    runtime::block_on([&]() -> runtime::Task<void> {
        auto slot = co_await state.project.project_id.write();
        *slot = id;
    }());
}

nlohmann::json local_only(nlohmann::json id) {
    return {{"projectId", std::move(id)}, {"mode", "local-only"},   {"scope", "project-wide"},
            {"pendingChanges", 0},        {"failedChanges", 0},     {"lastError", nullptr},
            {"documentsChanged", false},  {"authorityEpoch", nullptr}};
}

TEST(EmitCurrentProjectSyncState, LocalOnlyStatusOrNothing) {
    auto& shell = test::FakeShell::make();
    auto state = state::app::testing::make_main_state("Film");

    // No project id: the local-only status of "no project".
    runtime::block_on(emit_current_project_sync_state(shell, *state));

    // A registered project without Project Sync: its local-only status.
    test::ScratchDir scratch("project-sync-emit");
    const ProjectId registered = *ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000d1");
    auto repository = state::LocalProjectCatalog::for_app(shell).repository();
    ASSERT_TRUE(repository) << repository.error();
    types::project_model::ProjectRecord record{registered, "Film", {}, {}, std::nullopt};
    ASSERT_TRUE((*repository)->register_project(record, scratch.path()));
    set_project_id(*state, registered);
    runtime::block_on(emit_current_project_sync_state(shell, *state));

    // An id the catalogue does not know: deferred, nothing sent.
    set_project_id(*state, *ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000d2"));
    log::Capture capture;
    runtime::block_on(emit_current_project_sync_state(shell, *state));
    EXPECT_FALSE(capture.with_message("Project Sync state emit deferred").empty());

    EXPECT_EQ(shell.events(), (std::vector<test::EmittedEvent>{
                                  {"*", "project-sync-state-changed", local_only(nullptr)},
                                  {"*", "project-sync-state-changed", local_only(registered.to_string())},
                              }));
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
