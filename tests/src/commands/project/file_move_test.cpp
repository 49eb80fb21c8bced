// `move_project_file` through the dispatcher on a real project folder:
// refusals that change nothing, numbered names instead of overwrites, the
// bin index rebind with its rollback, undo entries and groups.

#include "commands/project/file_move.hpp"

#include <gtest/gtest.h>

#include "persistence/media/media_bin_index_rebind.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "state/undo_action.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using window_testing::read_file;
using window_testing::write_file;

class MoveProjectFile : public window_testing::ProjectWindowTest {
protected:
    void SetUp() override { open_window({&register_file_move_commands}); }
    void TearDown() override { media_bin_index::set_rebind(nullptr); }
    nlohmann::json move(const fs::path& source, const fs::path& folder) {
        return {{"sourcePath", source.string()}, {"destFolder", folder.string()}};
    }
    std::vector<state::UndoEntry> entries() {
        return runtime::block_on([&]() -> runtime::Task<std::vector<state::UndoEntry>> {
            auto stack = co_await state_->project.undo.lock();
            co_return stack->entries();
        }());
    }
};

TEST_F(MoveProjectFile, MovesUnderAFreeNameAndRecordsTheMove) {
    write_file(root_ / "clip.mov", "moving");
    write_file(root_ / "Shots/clip.mov", "already there");
    edit([&](types::ProjectState& p) { p.media_items = {item_at(1, root_ / "clip.mov")}; });

    EXPECT_EQ(ok("move_project_file", move(root_ / "clip.mov", root_ / "Shots")), nullptr);
    EXPECT_EQ(read_file(root_ / "Shots/clip.mov"), "already there");
    EXPECT_EQ(read_file(root_ / "Shots/clip (2).mov"), "moving");
    EXPECT_FALSE(fs::exists(root_ / "clip.mov"));
    const auto p = project();
    EXPECT_EQ(p.media_items[0].file_path, (root_ / "Shots/clip (2).mov").string());
    EXPECT_EQ(p.media_items[0].file_name, "clip (2).mov");
    EXPECT_TRUE(p.is_dirty);

    const auto history = entries();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].label, "Move Media");
    const auto& redo = std::get<state::undo_action::Project>(history[0].redo.at(0)).action;
    const auto& forward = std::get<state::undo_action::MoveProjectEntry>(redo);
    EXPECT_EQ(forward.from, (root_ / "clip.mov").string());
    EXPECT_EQ(forward.to, (root_ / "Shots/clip (2).mov").string());
    EXPECT_EQ(audit(), std::vector<std::string>{"action=bin-move path=" + (root_ / "clip.mov").string() +
                                                " to=" + (root_ / "Shots/clip (2).mov").string()});

    // Already in that folder: nothing at all.
    EXPECT_EQ(ok("move_project_file", move(root_ / "Shots/clip.mov", root_ / "Shots/")), nullptr);
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_EQ(audit().size(), 1u);
}

TEST_F(MoveProjectFile, RefusalsChangeNothing) {
    fs::create_directories(root_ / "A/B");
    write_file(root_ / "file.mov", "f");
    write_file(scratch_.path() / "outside/o.mov", "o");
    const std::pair<nlohmann::json, std::string> cases[] = {
        {move(root_ / "A", root_ / "A/B"), "EditRejected: \"Cannot move a folder into itself\""},
        {move(root_ / "A", root_ / "A"), "EditRejected: \"Cannot move a folder into itself\""},
        {move(root_ / ".tavik/project.tavik", root_ / "A"), "EditRejected: \"Cannot move into or out of the .tavik sidecar\""},
        {move(root_ / "file.mov", root_ / "A/.tavik"), "EditRejected: \"Cannot move into or out of the .tavik sidecar\""},
        {move(root_ / "file.mov", scratch_.path() / "outside"), "EditRejected: \"Move must stay inside the project root\""},
        {move(scratch_.path() / "outside/o.mov", root_ / "A"), "EditRejected: \"Path must stay inside the project root\""},
        {move(root_ / "file.mov", root_ / "A/../file.mov"), "EditRejected: \"Destination is not a directory\""},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(refused("move_project_file", body), expected) << body.dump();
    EXPECT_TRUE(refused("move_project_file", move(root_ / "missing.mov", root_ / "A"))
                    .starts_with("Io: \"source not found: No such file or directory"));
    EXPECT_TRUE(fs::is_directory(root_ / "A/B"));
    EXPECT_EQ(read_file(root_ / "file.mov"), "f");
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(audit().empty());
}

TEST_F(MoveProjectFile, AnIndexThatCannotFollowTakesTheMoveBack) {
    write_file(root_ / "clip.mov", "c");
    fs::create_directories(root_ / "Shots");
    media_bin_index::set_rebind([](auto&, auto&, auto&) -> Result<void> {
        return std::unexpected(TavikError::io("index unwritable"));
    });
    EXPECT_EQ(refused("move_project_file", move(root_ / "clip.mov", root_ / "Shots")), "Io: \"index unwritable\"");
    EXPECT_EQ(read_file(root_ / "clip.mov"), "c");
    EXPECT_FALSE(fs::exists(root_ / "Shots/clip.mov"));
    EXPECT_TRUE(entries().empty());
}

TEST_F(MoveProjectFile, ABlockedWayBackLeavesTheMoveCommittedAndDegraded) {
    write_file(root_ / "clip.mov", "c");
    fs::create_directories(root_ / "Shots");
    edit([&](types::ProjectState& p) { p.media_items = {item_at(1, root_ / "clip.mov")}; });
    // Something takes the old place before the index step fails.
    media_bin_index::set_rebind([](auto&, const fs::path& from, auto&) -> Result<void> {
        write_file(from, "newcomer");
        return std::unexpected(TavikError::io("index unwritable"));
    });
    EXPECT_EQ(ok("move_project_file", move(root_ / "clip.mov", root_ / "Shots")), nullptr);
    EXPECT_EQ(read_file(root_ / "Shots/clip.mov"), "c");
    EXPECT_EQ(read_file(root_ / "clip.mov"), "newcomer");
    EXPECT_EQ(project().media_items[0].file_path, (root_ / "Shots/clip.mov").string());
    const auto lines = audit();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "action=bin-move-index-degraded path=" + (root_ / "clip.mov").string() +
                            " committed_to=" + (root_ / "Shots/clip.mov").string());
    EXPECT_TRUE(lines[1].starts_with("action=bin-move "));
}

TEST_F(MoveProjectFile, AnOpenGroupTakesTheMove) {
    write_file(root_ / "clip.mov", "c");
    fs::create_directories(root_ / "Shots");
    runtime::block_on([&]() -> runtime::Task<void> {
        auto stack = co_await state_->project.undo.lock();
        stack->begin_sequence_group("Agent turn", std::nullopt);
    }());
    EXPECT_EQ(ok("move_project_file", move(root_ / "clip.mov", root_ / "Shots")), nullptr);
    runtime::block_on([&]() -> runtime::Task<void> {
        auto stack = co_await state_->project.undo.lock();
        EXPECT_TRUE(stack->empty());
        EXPECT_TRUE(stack->pending_group());
        if (stack->pending_group()) {
            EXPECT_EQ(stack->pending_group()->redo.size(), 1u);
        }
    }());
}

}  // namespace
}  // namespace tavik::commands::project
