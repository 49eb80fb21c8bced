// `write_tavik_file` on a real split workspace: a project input is rebuilt
// from disk and installed as one undoable step; unsaved changes are merged
// in; a conflicting merge leaves the written file byte for byte as it was
// (checked with `cmp`) and the open project untouched; a note that is not a
// project input is only written.

#include <gtest/gtest.h>

#include "agent/tools/dispatch.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "src/commands/project/workspace_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "bridge/workspace_merge.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using project::testing::first_version;
using project::testing::numbered_id;
using project::testing::read_file;

class GuardedWrite : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        const types::ProjectState project = first_version(root_);
        auto rendered = project::render_workspace(project, root_);
        ASSERT_TRUE(rendered) << rendered.error().to_string();
        for (const auto& file : rendered->files) project::testing::write_file(file.path, file.contents);
        auto opened = bridge::workspace_to_project_from_tavik_dir(root_ / ".tavik", root_);
        ASSERT_TRUE(opened) << opened.error().display();
        types::ProjectState open = std::move(*opened);
        open.project_info.file_path = (root_ / ".tavik" / "project.tavik").string();
        runtime::block_on([](state::app::AppState& s, types::ProjectState p) -> runtime::Task<void> {
            co_await s.project.install_storage_mode(state::app::ProjectStorageMode::SplitWorkspace);
            auto held = co_await s.project.project.write();
            *held = std::move(p);
        }(*state_, std::move(open)));
    }

    fs::path sequence_file(unsigned n) const {
        return root_ / ".tavik" / "sequences" / ("seq-" + numbered_id(2, n).to_string() + ".tavik");
    }
    std::string rel(unsigned n) const { return "sequences/seq-" + numbered_id(2, n).to_string() + ".tavik"; }

    ToolOutcome write(const std::string& path, const std::string& contents, bool reviewed = false) {
        Json args = {{"path", path}, {"contents", contents}};
        if (fs::exists(root_ / ".tavik" / path)) args["expected_sha256"] = utils::sha256_hex(read_file(root_ / ".tavik" / path));
        ToolCall call{"write_tavik_file", args.dump(), &app_, state_, ToolCtx{}, reviewed};
        return runtime::block_on(dispatch_tool(std::move(call)));
    }
    types::ProjectState open_project() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            auto held = co_await s.project.project.read();
            co_return *held;
        }(*state_));
    }
    void edit_in_memory(unsigned n, std::string name) {
        runtime::block_on([](state::app::AppState& s, utils::Uuid id, std::string new_name) -> runtime::Task<void> {
            auto held = co_await s.project.project.write();
            for (auto& sequence : held->sequences) {
                if (sequence.id == id) sequence.name = new_name;
            }
            held->is_dirty = true;
        }(*state_, numbered_id(2, n), std::move(name)));
    }
    std::string sequence_name(const types::ProjectState& project, unsigned n) {
        for (const auto& sequence : project.sequences) {
            if (sequence.id == numbered_id(2, n)) return sequence.name;
        }
        return "(none)";
    }
    std::size_t clip_count(const types::ProjectState& project, unsigned n) {
        for (const auto& sequence : project.sequences) {
            if (sequence.id == numbered_id(2, n)) return sequence.tracks.empty() ? 0 : sequence.tracks[0].clips.size();
        }
        return 0;
    }
    std::vector<std::string> undo_labels() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await s.project.undo.lock();
            std::vector<std::string> out;
            for (const auto& e : stack->entries()) out.push_back(e.label);
            co_return out;
        }(*state_));
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& e : app_.emitted()) out.push_back(e.event);
        return out;
    }
    // The sequence file with the sequence's name replaced.
    std::string renamed(unsigned n, const std::string& name) {
        std::string text = read_file(sequence_file(n));
        const std::string old = "Scene " + std::to_string(n);
        const auto at = text.find(old);
        EXPECT_NE(at, std::string::npos) << text;
        if (at != std::string::npos) text.replace(at, old.size(), name);
        return text;
    }

    test::ScratchDir scratch_{"guarded-write"};
    fs::path root_ = fs::canonical(scratch_.path()) / "Film";
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
};

TEST_F(GuardedWrite, AProjectInputIsInstalledAsOneUndoStep) {
    const ToolOutcome outcome = write(rel(1), renamed(1, "Agent cut"));
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    EXPECT_EQ(answer["applied"], true);
    EXPECT_EQ(answer["path"], rel(1));
    EXPECT_EQ(answer["bytes_written"], read_file(sequence_file(1)).size());
    const types::ProjectState installed = open_project();
    EXPECT_EQ(sequence_name(installed, 1), "Agent cut");
    EXPECT_TRUE(installed.is_dirty);
    EXPECT_EQ(installed.project_info.file_path, (root_ / ".tavik" / "project.tavik").string());
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"AI edit (.tavik)"});
    const auto sent = events();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.back(), "agent-file-written");
    EXPECT_NE(std::find(sent.begin(), sent.end(), "agent-live-applied"), sent.end());
}

TEST_F(GuardedWrite, UnsavedChangesElsewhereAreMergedIn) {
    edit_in_memory(0, "User cut");
    const ToolOutcome outcome = write(rel(1), renamed(1, "Agent cut"));
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const types::ProjectState installed = open_project();
    EXPECT_EQ(sequence_name(installed, 0), "User cut");
    EXPECT_EQ(sequence_name(installed, 1), "Agent cut");
}

TEST_F(GuardedWrite, AConflictingMergeRestoresTheFileByteForByte) {
    const fs::path kept = scratch_.path() / "before.tavik";
    fs::copy_file(sequence_file(1), kept);
    edit_in_memory(1, "User cut");
    const ToolOutcome outcome = write(rel(1), renamed(1, "Agent cut"));
    ASSERT_TRUE(outcome.is_error);
    const std::string error = Json::parse(outcome.result)["error"];
    EXPECT_NE(error.find("file edit conflicts with unsaved changes at project.sequences["), std::string::npos) << error;
    const auto compared = test::shell_output("cmp " + test::shell_quote(kept.string()) + " " +
                                             test::shell_quote(sequence_file(1).string()) + " && echo same");
    ASSERT_TRUE(compared);
    EXPECT_EQ(*compared, "same\n");
    EXPECT_EQ(sequence_name(open_project(), 1), "User cut");
    EXPECT_TRUE(undo_labels().empty());
}

TEST_F(GuardedWrite, RemovingObjectsNeedsAReviewedCall) {
    // Sequence 1 as it is with two of its four clips.
    types::ProjectState fewer = first_version(root_);
    fewer.sequences[1] = project::testing::numbered_sequence(1, 2, fewer.media_items);
    auto rendered = project::render_workspace(fewer, root_);
    ASSERT_TRUE(rendered);
    std::string shorter;
    for (const auto& file : rendered->files) {
        if (file.path == sequence_file(1)) shorter = file.contents;
    }
    ASSERT_FALSE(shorter.empty());
    const std::string before = read_file(sequence_file(1));

    const ToolOutcome live = write(rel(1), shorter);
    ASSERT_TRUE(live.is_error);
    EXPECT_EQ(Json::parse(live.result)["error"],
              "Agent tool rejected: destructive whole-file change requires propose_edit and explicit user approval");
    EXPECT_EQ(read_file(sequence_file(1)), before);
    EXPECT_EQ(clip_count(open_project(), 1), 4u);

    const ToolOutcome reviewed = write(rel(1), shorter, true);
    ASSERT_FALSE(reviewed.is_error) << reviewed.result;
    EXPECT_EQ(clip_count(open_project(), 1), 2u);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"AI edit (.tavik)"});
}

TEST_F(GuardedWrite, ASequenceFileInAnInlineWorkspaceIsDeletedAgain) {
    fs::remove_all(root_ / ".tavik" / "sequences");
    project::testing::write_file(root_ / ".tavik" / "project.tavik", "project {}\n");
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        co_await s.project.install_storage_mode(state::app::ProjectStorageMode::InlineWorkspace);
    }(*state_));
    const ToolOutcome outcome = write("sequences/extra.tavik", "sequence \"Extra\" {}\n");
    ASSERT_TRUE(outcome.is_error);
    EXPECT_EQ(Json::parse(outcome.result)["error"],
              "Agent tool rejected: this project keeps its sequences inside project.tavik, so the app never reads "
              "sequences/extra.tavik and a sequence file there blocks every later save; edit project.tavik instead");
    EXPECT_FALSE(fs::exists(root_ / ".tavik" / "sequences" / "extra.tavik"));
}

TEST_F(GuardedWrite, ANoteIsOnlyWrittenAndAStaleDigestWritesNothing) {
    const ToolOutcome note = write("notes/plan.md", "plan");
    ASSERT_FALSE(note.is_error) << note.result;
    EXPECT_EQ(Json::parse(note.result)["applied"], false);
    EXPECT_EQ(read_file(root_ / ".tavik" / "notes" / "plan.md"), "plan");
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_EQ(events(), std::vector<std::string>{"agent-file-written"});

    Json args = {{"path", rel(1)}, {"contents", renamed(1, "X")}, {"expected_sha256", "missing"}};
    ToolCall call{"write_tavik_file", args.dump(), &app_, state_, ToolCtx{}, false};
    const ToolOutcome stale = runtime::block_on(dispatch_tool(std::move(call)));
    EXPECT_EQ(Json::parse(stale.result)["error"],
              "Agent tool rejected: file changed since it was read; reread and propose the edit again");
    EXPECT_EQ(sequence_name(open_project(), 1), "Scene 1");

    const std::string too_big(1'048'577, 'a');
    EXPECT_EQ(Json::parse(write("big.md", too_big).result)["error"],
              "Agent tool rejected: file too large (1048577 bytes, max 1048576)");
    EXPECT_TRUE(write("exact.md", std::string(1'048'576, 'a')).is_error == false);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
