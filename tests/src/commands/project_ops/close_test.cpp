#include "commands/project_ops/close.hpp"

#include <gtest/gtest.h>

#include "src/state/app/app_state_fixture.hpp"
#include "state/undo_action.hpp"

namespace tavik::commands::project_ops {
namespace {

// A window that had a project open comes back as one that never opened one.
TEST(CloseProject, TheWindowReturnsToAFreshUntitledProject) {
    auto state = state::app::testing::make_main_state("Cut");
    const std::uint64_t version_before = state->cache.sequence_version();
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        {
            auto id = co_await s.project.project_id.write();
            *id = types::project_model::ProjectId::random();
        }
        {
            auto open = co_await s.project.project_open.write();
            *open = true;
        }
        {
            auto mode = co_await s.project.storage_mode.write();
            *mode = state::app::ProjectStorageMode::SplitWorkspace;
        }
        auto undo = co_await s.project.undo.lock();
        undo->push("edit", {}, {});
        auto project = co_await s.project.project.write();
        project->project_info.file_path = "/projects/cut";
        project->is_dirty = true;
    }(*state));

    auto closed = runtime::block_on(close_project_inner(*state));
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, std::nullopt);
    struct After {
        types::ProjectState project;
        bool open = true;
        std::optional<types::project_model::ProjectId> id;
        std::optional<state::app::ProjectStorageMode> mode;
        std::size_t undo_entries = 1;
    };
    const After after = runtime::block_on([](state::app::AppState& s) -> runtime::Task<After> {
        After out;
        {
            auto project = co_await s.project.project.read();
            out.project = *project;
        }
        {
            auto open = co_await s.project.project_open.read();
            out.open = *open;
        }
        {
            auto id = co_await s.project.project_id.read();
            out.id = *id;
        }
        {
            auto mode = co_await s.project.storage_mode.read();
            out.mode = *mode;
        }
        auto undo = co_await s.project.undo.lock();
        out.undo_entries = undo->history().size();
        co_return out;
    }(*state));
    EXPECT_EQ(after.project.project_info.name, "Untitled");
    EXPECT_EQ(after.project.project_info.file_path, std::nullopt);
    EXPECT_EQ(after.project.project_info.created_at, after.project.project_info.modified_at);
    EXPECT_FALSE(after.project.is_dirty);
    EXPECT_TRUE(after.project.sequences.empty());
    EXPECT_FALSE(after.open);
    EXPECT_EQ(after.id, std::nullopt);
    EXPECT_EQ(after.mode, std::nullopt);
    EXPECT_EQ(after.undo_entries, 0u);
    EXPECT_GT(state->cache.sequence_version(), version_before);

    // Closing a window without a project does the same and succeeds.
    EXPECT_TRUE(runtime::block_on(close_project_inner(*state)));
}

}  // namespace
}  // namespace tavik::commands::project_ops
