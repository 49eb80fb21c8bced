#include "commands/project/corrupt_split_repair.hpp"

#include "bridge/project_to_ast.hpp"
#include "persistence/dirs.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "persistence/project_id.hpp"
#include "commands/project/workspace_detect.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "creation_fixture.hpp"
#include "state/git_repo.hpp"
#include "state/undo_action.hpp"
#include "support/file_text.hpp"
#include "support/shell_command.hpp"
#include "taviklang/printer/printer.hpp"

namespace tavik::commands::project {
namespace {

using namespace testing;
using state::app::ProjectStorageMode;

constexpr const char* kProjectId = "6f1f7a52-3c1b-4c55-9a8e-0d2f4b6c8e10";

class SplitRepair : public CreationFixture {
protected:
    void SetUp() override {
        CreationFixture::SetUp();
        auto bound = register_repair_commands(dispatcher_);
        ASSERT_TRUE(bound) << bound.error().to_string();
        root_ = fs::canonical(scratch()) / "Film";
        entry_ = root_ / ".tavik" / "project.tavik";

        // The healthy split workspace as a save writes it.
        saved_.project_info.name = "Film";
        saved_.project_info.file_path = entry_.string();
        types::Sequence sequence = make_seed_sequence(saved_.project_settings);
        sequence.name = "Edit";
        saved_.active_sequence_id = sequence.id;
        saved_.sequences.push_back(sequence);
        types::MediaItem clip;
        clip.id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000001");
        clip.file_path = (root_ / "footage" / "a.mov").string();
        clip.file_name = "a.mov";
        saved_.media_items.push_back(clip);
        auto rendered = render_workspace(saved_, root_);
        ASSERT_TRUE(rendered) << rendered.error().to_string();
        for (const auto& file : rendered->files) write(file.path, file.contents);
        auto meta = render_meta_json(saved_, std::nullopt, "Film", kProjectId);
        ASSERT_TRUE(meta);
        write(root_ / ".tavik" / "meta.json", *meta);
        ASSERT_NE(meta->find(sequence.id.to_string()), std::string::npos) << "meta.json names the active sequence";
    }

    static void write(const fs::path& path, const std::string& bytes) { test::write_text(path, bytes); }
    std::string sh(const std::string& command) const { return test::shell_output(command).value_or("<failed>"); }
    ProjectStorageMode mode_on_disk() const { return *detect_workspace_storage_mode(entry_); }
    std::size_t snapshots() const {
        std::error_code ec;
        std::size_t n = 0;
        for (fs::directory_iterator it(root_ / ".tavik" / "autosave", ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            ++n;
        }
        return n;
    }
    // The window holds `project`, with undo entries recorded against it.
    void open_in_window(types::ProjectState project) {
        runtime::block_on([&]() -> runtime::Task<void> {
            {
                auto held = co_await state_->project.project.write();
                *held = std::move(project);
            }
            co_await state_->project.install_storage_mode(ProjectStorageMode::CorruptSplit);
            auto undo = co_await state_->project.undo.lock();
            undo->push("trim", {}, {});
            undo->push("move", {}, {});
        }());
    }
    std::size_t undo_entries() const {
        return runtime::block_on([&]() -> runtime::Task<std::size_t> {
            auto undo = co_await state_->project.undo.lock();
            co_return undo->size();
        }());
    }
    std::optional<ProjectStorageMode> window_mode() const {
        return runtime::block_on([&]() -> runtime::Task<std::optional<ProjectStorageMode>> {
            auto mode = co_await state_->project.storage_mode.read();
            co_return *mode;
        }());
    }
    // The entry overwritten with `damaged` printed inline.
    void overwrite_entry(const taviklang::ast::TavikFile& damaged) { write(entry_, taviklang::printer::print(damaged)); }

    fs::path root_;
    fs::path entry_;
    types::ProjectState saved_;
};

TEST_F(SplitRepair, AnInlineOverwriteIsRebuiltAroundTheOrphanSequence) {
    // The window opened the damaged entry: its inline sequence has a new id
    // and name, one track fewer than the saved one, and the clip twice.
    types::ProjectState damaged = saved_;
    damaged.sequences[0].id = utils::Uuid::v4();
    damaged.sequences[0].name = "Main";
    damaged.sequences[0].tracks.pop_back();
    damaged.media_items.push_back(damaged.media_items[0]);
    auto inline_file = bridge::project_to_ast_inner(damaged, true, false);
    ASSERT_TRUE(inline_file);
    ASSERT_FALSE(inline_file->tracks.empty());
    overwrite_entry(*inline_file);
    ASSERT_EQ(mode_on_disk(), ProjectStorageMode::CorruptSplit);
    open_in_window(damaged);

    // The root may be named through another spelling of the same folder.
    const Json repaired = ok("repair_corrupt_split_entry", {{"workspaceRoot", root_.string() + "/"}});
    ASSERT_EQ(repaired["sequences"].size(), 1u) << repaired.dump();
    EXPECT_EQ(repaired["sequences"][0]["id"], saved_.sequences[0].id.to_string());
    EXPECT_EQ(repaired["sequences"][0]["name"], "Edit");
    EXPECT_EQ(repaired["sequences"][0]["tracks"].size(), damaged.sequences[0].tracks.size());
    EXPECT_EQ(repaired["media_items"].size(), 1u);
    EXPECT_EQ(mode_on_disk(), ProjectStorageMode::SplitWorkspace);
    EXPECT_EQ(window_mode(), ProjectStorageMode::SplitWorkspace);
    EXPECT_EQ(window_project().sequences[0].id, saved_.sequences[0].id);
    // Backed up first; and the damaged project's undo history is gone.
    EXPECT_EQ(snapshots(), 1u);
    EXPECT_EQ(undo_entries(), 0u);
    // A second repair finds nothing left to repair.
    EXPECT_EQ(refused("repair_corrupt_split_entry", {{"workspaceRoot", root_.string()}}),
              "EditRejected: Repair is only available for a damaged split workspace on disk");
}

TEST_F(SplitRepair, AnAssetOnlyOverwriteIsRestoredFromTheHistoryHead) {
    const std::string git = "git -C " + test::shell_quote((root_ / ".tavik").string()) +
                            " -c user.email=t@example.com -c user.name=t ";
    ASSERT_NE(sh(git + "init -q && " + git + "add -A && " + git + "commit -qm saved && echo ok"), "<failed>");
    const std::string head_entry = sh(git + "show HEAD:project.tavik");
    const std::string head_index = sh(git + "show HEAD:media/index.tavik");

    auto assets_only = bridge::project_to_ast_inner(saved_, true, false);
    ASSERT_TRUE(assets_only);
    ASSERT_FALSE(assets_only->assets.empty());
    assets_only->tracks.clear();
    assets_only->sequences.clear();
    assets_only->captions.clear();
    assets_only->presets.clear();
    assets_only->multicams.clear();
    assets_only->includes.clear();
    overwrite_entry(*assets_only);
    write(root_ / ".tavik" / "media" / "index.tavik", "// emptied by accident\n");
    ASSERT_EQ(mode_on_disk(), ProjectStorageMode::CorruptSplit);
    open_in_window(saved_);

    // Without the history store the repair fails and writes nothing, not
    // even its backup.
    EXPECT_EQ(refused("repair_corrupt_split_entry", {{"workspaceRoot", root_.string()}}),
              "ProjectCorrupted: Asset-only repair requires an internal project history");
    EXPECT_EQ(snapshots(), 0u);

    auto repo = state::GitRepo::open_or_init(root_ / ".tavik");
    ASSERT_TRUE(repo) << repo.error().to_string();
    runtime::block_on([&]() -> runtime::Task<void> {
        auto slot = co_await state_->project.git_repo.write();
        *slot = *repo;
    }());
    const Json repaired = ok("repair_corrupt_split_entry", {{"workspaceRoot", root_.string()}});
    EXPECT_EQ(read_text(entry_), head_entry);
    EXPECT_EQ(read_text(root_ / ".tavik" / "media" / "index.tavik"), head_index);
    EXPECT_EQ(repaired["sequences"][0]["id"], saved_.sequences[0].id.to_string());
    EXPECT_EQ(snapshots(), 1u);
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(SplitRepair, AnEmptiedEntryIsRestoredFromTheHistoryHead) {
    const std::string git = "git -C " + test::shell_quote((root_ / ".tavik").string()) +
                            " -c user.email=t@example.com -c user.name=t ";
    ASSERT_NE(sh(git + "init -q && " + git + "add -A && " + git + "commit -qm saved && echo ok"), "<failed>");
    const std::string head_entry = sh(git + "show HEAD:project.tavik");
    for (const char* emptied : {"", "\n  \n"}) {
        SCOPED_TRACE(emptied);
        write(entry_, emptied);
        ASSERT_EQ(mode_on_disk(), ProjectStorageMode::CorruptSplit);
        // What the open road read from it: a project without sequences.
        types::ProjectState empty;
        empty.project_info.file_path = entry_.string();
        open_in_window(empty);
        auto repo = state::GitRepo::open_or_init(root_ / ".tavik");
        ASSERT_TRUE(repo) << repo.error().to_string();
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await state_->project.git_repo.write();
            *slot = *repo;
        }());
        const Json repaired = ok("repair_corrupt_split_entry", {{"workspaceRoot", root_.string()}});
        EXPECT_EQ(read_text(entry_), head_entry);
        ASSERT_EQ(repaired["sequences"].size(), 1u) << repaired.dump();
        EXPECT_EQ(repaired["sequences"][0]["id"], saved_.sequences[0].id.to_string());
        EXPECT_EQ(window_mode(), ProjectStorageMode::SplitWorkspace);
    }
}

TEST_F(SplitRepair, RefusalsLeaveTheFolderAndTheWindowAlone) {
    types::ProjectState damaged = saved_;
    auto inline_file = bridge::project_to_ast_inner(damaged, true, false);
    ASSERT_TRUE(inline_file);
    overwrite_entry(*inline_file);
    const fs::path other = fs::canonical(scratch()) / "Other";
    fs::create_directories(other);

    struct Case {
        std::string label;
        std::optional<std::string> open_path;
        std::string root;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"never saved", std::nullopt, root_.string(), "EditRejected: Open project has no workspace path"},
        {"a legacy file", (scratch() / "old.tavik").string(), root_.string(),
         "EditRejected: Open workspace path is not the canonical .tavik/project.tavik entry"},
        {"another folder", entry_.string(), other.string(), "EditRejected: Repair target does not match the open project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        damaged.project_info.file_path = c.open_path;
        open_in_window(damaged);
        EXPECT_EQ(refused("repair_corrupt_split_entry", {{"workspaceRoot", c.root}}), c.refusal);
        EXPECT_EQ(undo_entries(), 2u);
        runtime::block_on([&]() -> runtime::Task<void> {
            auto undo = co_await state_->project.undo.lock();
            undo->clear();
        }());
    }
    EXPECT_EQ(snapshots(), 0u);

    // Busy in this process: refused at once.
    auto held = acquire_workspace_lifecycle_lock(root_);
    ASSERT_TRUE(held);
    damaged.project_info.file_path = entry_.string();
    open_in_window(damaged);
    EXPECT_EQ(refused("repair_corrupt_split_entry", {{"workspaceRoot", root_.string()}}),
              "EditRejected: This Tavik process is updating this project. Wait for the current operation to finish, "
              "then try again.");
}

}  // namespace
}  // namespace tavik::commands::project
