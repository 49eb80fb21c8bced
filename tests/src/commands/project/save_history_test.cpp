// A project's history grows with its saves: a project made by the project
// manager, edited and saved through `save_project` as the page does, gets a
// history commit per save (or the amend of a recent one) and leaves its
// store's work tree clean.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/project/save.hpp"
#include "persistence/save/save_commit.hpp"
#include "persistence/save/save_current.hpp"
#include "creation_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using testing::Json;

class SaveHistory : public testing::CreationFixture {
protected:
    void SetUp() override {
        if (const char* data = std::getenv("XDG_DATA_HOME")) saved_data_home_ = data;
        ::setenv("XDG_DATA_HOME", (scratch() / "xdg-data").c_str(), 1);
        CreationFixture::SetUp();
        auto bound = register_save_commands(dispatcher_);
        ASSERT_TRUE(bound) << bound.error().to_string();
        const Json settings = {{"default_sequence_width", 1920},
                               {"default_sequence_height", 1080},
                               {"default_fps", 25.0},
                               {"scratch_disk_path", nullptr}};
        fs::create_directories(scratch() / "Work");
        const Json made = ok("create_managed_local_project",
                             {{"name", "Cut"}, {"settings", settings}, {"parentPath", (scratch() / "Work").string()}});
        entry_ = made["project_info"]["file_path"].get<std::string>();
        managed_ = fs::path(entry_).parent_path();
    }
    void TearDown() override {
        CreationFixture::TearDown();
        if (saved_data_home_) {
            ::setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    // Renames the first sequence, as an edit in the page would, and marks it.
    void rename_sequence(const std::string& name) {
        runtime::block_on([this, name]() -> runtime::Task<void> {
            utils::Uuid id;
            {
                auto project = co_await state_->project.project.write();
                project->sequences.front().name = name;
                project->is_dirty = true;
                id = project->sequences.front().id;
            }
            co_await state_->project.dirty->mark_sequence(id);
        }());
    }
    // Moves the window's last save commit `by` into the past, as if that
    // much time had gone by since it was made.
    void age_last_commit(std::chrono::seconds by) {
        runtime::block_on([this, by]() -> runtime::Task<void> {
            auto last = co_await state_->project.last_commit.lock();
            EXPECT_TRUE(last->has_value());
            if (last->has_value()) (*last)->at -= by;
        }());
    }
    std::string save() { return call("save_project", {{"path", entry_}}); }

    std::string git(const std::string& args) const {
        return test::shell_output("git -C " + test::shell_quote(managed_.string()) + " " + args)
            .value_or("<git failed>");
    }
    std::string commit_count() const { return git("rev-list --count HEAD"); }
    std::string head_id() const { return git("rev-parse HEAD"); }
    // Whether a file of HEAD's tree holds `text`.
    bool committed(const std::string& text) const {
        return git("grep -q -F " + test::shell_quote(text) + " HEAD && echo found") == "found\n";
    }
    std::string head_subject() const { return git("log -1 --format=%s"); }
    // Every change git sees in the store's work tree, ignored files aside.
    std::string work_tree_changes() const { return git("status --porcelain"); }
    std::size_t history_events() const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == HISTORY_UPDATED_EVENT;
        return n;
    }

    std::optional<std::string> saved_data_home_;
    std::string entry_;
    fs::path managed_;
};

TEST_F(SaveHistory, SavesCommitAmendWithinTheWindowAndCommitAnewAfterIt) {
    ASSERT_EQ(commit_count(), "1\n");
    ASSERT_EQ(history_events(), 0u);

    // A first save of an edit: a commit of its own, nothing left uncommitted.
    rename_sequence("Scene one");
    EXPECT_EQ(save(), "json:null");
    EXPECT_EQ(commit_count(), "2\n") << git("log --format=%s");
    EXPECT_EQ(head_subject(), "user-edit: save Cut (1 sequence(s))\n");
    EXPECT_EQ(work_tree_changes(), "");
    EXPECT_EQ(history_events(), 1u);
    const std::string first = head_id();

    // Ten seconds later: the same commit, amended with the new content.
    age_last_commit(std::chrono::seconds(10));
    rename_sequence("Scene two");
    EXPECT_EQ(save(), "json:null");
    EXPECT_EQ(commit_count(), "2\n") << git("log --format=%s");
    EXPECT_NE(head_id(), first);
    EXPECT_TRUE(committed("Scene two"));
    EXPECT_EQ(work_tree_changes(), "");
    EXPECT_EQ(history_events(), 2u);

    // Past the window: a new commit on top.
    age_last_commit(std::chrono::seconds(31));
    rename_sequence("Scene three");
    EXPECT_EQ(save(), "json:null");
    EXPECT_EQ(commit_count(), "3\n") << git("log --format=%s");
    EXPECT_EQ(work_tree_changes(), "");
    EXPECT_EQ(history_events(), 3u);

    // Past the window again with nothing changed: no commit, no event.
    age_last_commit(std::chrono::seconds(31));
    EXPECT_EQ(save(), "json:null");
    EXPECT_EQ(commit_count(), "3\n") << git("log --format=%s");
    EXPECT_EQ(history_events(), 3u);
}

TEST_F(SaveHistory, ASaveOnEditIsCommittedToo) {
    rename_sequence("Scene one");
    auto remaining = runtime::block_on(save_current(app_, state_, false));
    ASSERT_TRUE(remaining) << remaining.error().to_string();
    EXPECT_FALSE(*remaining);
    EXPECT_EQ(commit_count(), "2\n") << git("log --format=%s");
    EXPECT_TRUE(committed("Scene one"));
    EXPECT_EQ(work_tree_changes(), "");
    EXPECT_EQ(history_events(), 1u);
}

}  // namespace
}  // namespace tavik::commands::project
