#include "persistence/open/new_open_install.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/undo_action.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using state::app::AppState;
using state::app::ProjectStorageMode;
using types::project_model::ProjectId;

struct Window {
    std::size_t undo_entries = 0;
    std::string name;
    bool open = false;
    std::optional<ProjectId> id;
    std::optional<ProjectStorageMode> mode;
    bool has_git_repo = false;
    bool has_last_commit = false;
};

Window look(AppState& state) {
    return runtime::block_on([&]() -> runtime::Task<Window> {
        Window w;
        {
            auto undo = co_await state.project.undo.lock();
            w.undo_entries = undo->size();
        }
        {
            auto project = co_await state.project.project.read();
            w.name = project->project_info.name;
        }
        {
            auto open = co_await state.project.project_open.read();
            w.open = *open;
        }
        {
            auto id = co_await state.project.project_id.read();
            w.id = *id;
        }
        {
            auto mode = co_await state.project.storage_mode.read();
            w.mode = *mode;
        }
        {
            auto repo = co_await state.project.git_repo.read();
            w.has_git_repo = *repo != nullptr;
        }
        {
            auto last = co_await state.project.last_commit.lock();
            w.has_last_commit = last->has_value();
        }
        co_return w;
    }());
}

class InstallOpenedProject : public ::testing::Test {
protected:
    test::ScratchDir scratch{"install-opened"};
    fs::path root = scratch.path() / "Opened";
    std::shared_ptr<AppState> state = state::app::testing::make_main_state("Before");

    void SetUp() override {
        fs::create_directories(root / ".tavik");
        runtime::block_on([&]() -> runtime::Task<void> {
            {
                auto undo = co_await state->project.undo.lock();
                undo->push("edit", {}, {});
                undo->push("another", {}, {});
            }
            auto last = co_await state->project.last_commit.lock();
            *last = state::app::LastSaveCommit{std::chrono::steady_clock::now(), "c0ffee"};
        }());
    }

    bool install(const std::string& name, ProjectId id, ProjectStorageMode mode, bool decline_if_open) {
        const auto document = state::app::testing::project_named(name);
        return runtime::block_on(install_opened_project(*state, document, id, mode, root, decline_if_open));
    }
};

TEST_F(InstallOpenedProject, ReplacesTheWindowsProjectAndClearsItsHistory) {
    const std::uint64_t version_before = state->cache.sequence_version();
    const ProjectId id = ProjectId::random();
    ASSERT_TRUE(install("Opened", id, ProjectStorageMode::SplitWorkspace, false));

    const Window w = look(*state);
    EXPECT_EQ(w.undo_entries, 0U);
    EXPECT_EQ(w.name, "Opened");
    EXPECT_TRUE(w.open);
    EXPECT_EQ(w.id, id);
    EXPECT_EQ(w.mode, ProjectStorageMode::SplitWorkspace);
    EXPECT_TRUE(w.has_git_repo);
    EXPECT_FALSE(w.has_last_commit);
    EXPECT_EQ(state->cache.sequence_version(), version_before + 1);
    EXPECT_TRUE(fs::exists(root / ".tavik" / ".git"));
}

TEST_F(InstallOpenedProject, DeclineIfOpenLeavesAnOpenWindowUntouched) {
    const ProjectId first = ProjectId::random();
    ASSERT_TRUE(install("First", first, ProjectStorageMode::InlineWorkspace, true));  // nothing open yet
    runtime::block_on([&]() -> runtime::Task<void> {
        auto undo = co_await state->project.undo.lock();
        undo->push("edit after open", {}, {});
    }());
    const std::uint64_t version_before = state->cache.sequence_version();

    EXPECT_FALSE(install("Second", ProjectId::random(), ProjectStorageMode::SplitWorkspace, true));
    const Window w = look(*state);
    EXPECT_EQ(w.undo_entries, 1U);
    EXPECT_EQ(w.name, "First");
    EXPECT_EQ(w.id, first);
    EXPECT_EQ(w.mode, ProjectStorageMode::InlineWorkspace);
    EXPECT_EQ(state->cache.sequence_version(), version_before);

    // Replacing ignores the open project.
    const ProjectId third = ProjectId::random();
    EXPECT_TRUE(install("Third", third, ProjectStorageMode::InlineWorkspace, false));
    EXPECT_EQ(look(*state).id, third);
    EXPECT_EQ(look(*state).undo_entries, 0U);
}

}  // namespace
}  // namespace tavik::commands::project
