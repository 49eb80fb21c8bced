// Recovery from an auto-save through the dispatcher: a workspace snapshot
// swapped in (with what the old tree carries over), the refusals that leave
// the live tree alone, a failed reload rolled back, and legacy autosave
// files as timeline text or JSON with their sidecar.

#include "persistence/auto_save/recovery.hpp"

#include <sys/stat.h>

#include "persistence/dirs.hpp"
#include "src/persistence/auto_save/recovery_fixture.hpp"
#include "state/legacy_autosave.hpp"
#include "state/undo_action.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save {
namespace {

namespace fs = std::filesystem;
using testing::entry_with_width;
using testing::kLiveTime;
using testing::read_all;
using testing::write_all;

bool has(const std::string& answer, const std::string& part) { return answer.find(part) != std::string::npos; }

class Recovery : public testing::RecoveryFixture {
protected:
    void SetUp() override {
        RecoveryFixture::SetUp();
        root_ = workspace("Film");
        write_all(root_ / ".tavik" / "lock", "pid=1\n");
        open(root_ / ".tavik" / "project.tavik", true);
    }
    std::string recover(const fs::path& path) { return call("recover_from_autosave", {{"autosavePath", path.string()}}); }
    std::string live_entry() { return read_all(root_ / ".tavik" / "project.tavik"); }
    void dirty_the_window() {
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            co_await s.project.dirty->mark_project_header();
            auto undo = co_await s.project.undo.lock();
            undo->push("Edit", {}, {});
        }(*main_));
    }

    fs::path root_;
};

TEST_F(Recovery, ASnapshotReplacesTheLiveTreeKeepingWhatOnlyTheLiveTreeHolds) {
    const fs::path snap = snapshot(root_, "20260304-050610", entry_with_width(1280), kLiveTime + 10);
    // Generated media: one only in the snapshot, one only live, one in both.
    write_all(snap / "ai-studio/media/old.png", "snapshot only");
    write_all(snap / "ai-studio/media/both.png", "snapshot version");
    fs::create_directories(snap / "agent/chat-media");
    fs::create_symlink("old.png", snap / "agent/chat-media/link.png");
    write_all(root_ / ".tavik/ai-studio/media/new.png", "made after the snapshot");
    write_all(root_ / ".tavik/ai-studio/media/both.png", "live version");
    write_all(root_ / ".tavik/trash/op/manifest.json", "{}");
    dirty_the_window();

    const std::string answer = recover(snap);
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    EXPECT_TRUE(has(answer, "\"default_sequence_width\":1280")) << answer;
    EXPECT_EQ(live_entry(), entry_with_width(1280));
    EXPECT_FALSE(fs::exists(root_ / ".tavik.restore-bak"));
    for (const auto& entry : fs::directory_iterator(root_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tavik.restore-")) << entry.path();
    }
    // Carried from the old tree: session lock, trash, the snapshots themselves.
    EXPECT_EQ(read_all(root_ / ".tavik/lock"), "pid=1\n");
    EXPECT_TRUE(fs::exists(root_ / ".tavik/trash/op/manifest.json"));
    EXPECT_TRUE(fs::is_directory(snap));
    EXPECT_EQ(read_all(root_ / ".tavik/ai-studio/media/new.png"), "made after the snapshot");
    EXPECT_EQ(read_all(root_ / ".tavik/ai-studio/media/both.png"), "live version");
    EXPECT_EQ(read_all(root_ / ".tavik/ai-studio/media/old.png"), "snapshot only");
    EXPECT_EQ(fs::read_symlink(root_ / ".tavik/agent/chat-media/link.png"), "old.png");

    state::app::ProjectDomain& domain = main_->project;
    EXPECT_TRUE(domain.undo.try_lock()->history().empty());
    EXPECT_EQ(runtime::block_on(domain.dirty->marks()), state::DirtyFiles::Marks{
                                                            .last_edit = runtime::block_on(domain.dirty->last_edit())});
    EXPECT_TRUE(*domain.project_open.try_read());
    EXPECT_TRUE(domain.storage_mode.try_read()->has_value());
    EXPECT_FALSE(domain.auto_save.stale_session_lock.load());
    EXPECT_EQ(domain.project.try_read()->project_settings.default_sequence_width, 1280u);
}

TEST_F(Recovery, PathsOfAnotherProjectOrOutsideTheSnapshotFolderAreRefusedAndChangeNothing) {
    const std::string before = live_entry();
    const fs::path other = workspace("Other");
    const fs::path foreign = snapshot(other, "20260304-050610", entry_with_width(1280), kLiveTime + 10);
    EXPECT_EQ(recover(foreign), R"(error:{"code":"EditRejected","details":"This autosave belongs to a different )"
                                R"(project ()" + other.string() + R"(). Open that project to recover it."})");

    const std::string outside = R"(error:{"code":"Io","details":"Refusing to recover from a path outside this workspace"})";
    const fs::path loose = scratch_.path() / "loose";
    fs::copy(foreign, loose, fs::copy_options::recursive);
    EXPECT_EQ(recover(loose), outside);
    // A link inside the snapshot folder that resolves elsewhere.
    fs::create_symlink(loose, root_ / ".tavik/autosave/20260304-050700");
    EXPECT_EQ(recover(root_ / ".tavik/autosave/20260304-050700"), outside);
    // The snapshot folder itself is not a snapshot.
    EXPECT_EQ(recover(root_ / ".tavik/autosave"), outside);

    EXPECT_EQ(live_entry(), before);
    EXPECT_TRUE(main_->project.auto_save.stale_session_lock.load());
}

TEST_F(Recovery, ABlankSnapshotFailsBeforeTheSwapAndLeavesNoStagingTree) {
    const std::string before = live_entry();
    const fs::path snap = snapshot(root_, "20260304-050610", " \n", kLiveTime + 10);
    EXPECT_EQ(recover(snap), R"(error:{"code":"ProjectCorrupted","details":"Snapshot project.tavik is empty"})");
    EXPECT_EQ(live_entry(), before);
    for (const auto& entry : fs::directory_iterator(root_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tavik.restore-")) << entry.path();
    }
}

TEST_F(Recovery, AFailedReloadPutsTheOldTreeBackAndKeepsTheOffer) {
    const std::string before = live_entry();
    const fs::path snap = snapshot(root_, "20260304-050610", entry_with_width(1280), kLiveTime + 10);
    // Passes validation (media are not read) but cannot be copied back in.
    fs::create_directories(snap / "ai-studio/media");
    ASSERT_EQ(::mkfifo((snap / "ai-studio/media/pipe").c_str(), 0600), 0);
    fs::create_directories(root_ / ".tavik/ai-studio/media");
    dirty_the_window();

    const std::string answer = recover(snap);
    EXPECT_TRUE(answer.starts_with(R"(error:{"code":"Io","details":"copy )" + (snap / "ai-studio/media/pipe").string()))
        << answer;
    EXPECT_EQ(live_entry(), before);
    EXPECT_FALSE(fs::exists(root_ / ".tavik.restore-bak"));
    EXPECT_EQ(read_all(root_ / ".tavik/lock"), "pid=1\n");
    EXPECT_TRUE(main_->project.auto_save.stale_session_lock.load());
    EXPECT_FALSE(main_->project.undo.try_lock()->history().empty()) << "nothing was installed";
}

TEST_F(Recovery, ABusyFolderIsRefused) {
    const fs::path snap = snapshot(root_, "20260304-050610", entry_with_width(1280), kLiveTime + 10);
    auto held = project::try_workspace_lifecycle_lock(root_);
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(recover(snap), R"(error:{"code":"EditRejected","details":"This Tavik process is updating this )"
                             R"(project. Wait for the current operation to finish, then try again."})");
}

class LegacyRecovery : public testing::RecoveryFixture {
protected:
    fs::path project_ = scratch_.path() / "cut.tavik";
    fs::path copy_ = state::autosave_path_for(project_);
    std::string recover(const fs::path& path) { return call("recover_from_autosave", {{"autosavePath", path.string()}}); }
};

TEST_F(LegacyRecovery, TimelineTextIsRecoveredWithOrWithoutASidecar) {
    const auto meta_warnings = [](const log::Capture& logs) {
        std::size_t count = 0;
        for (const auto& record : logs.records()) {
            count += record.message.starts_with("autosave meta parse failed; recovering AST only: ");
        }
        return count;
    };
    open(project_, false);
    write_all(copy_, "project {\n    width: 1280\n}\n");
    {
        log::Capture logs;
        const std::string answer = recover(copy_);
        EXPECT_TRUE(has(answer, "\"default_sequence_width\":1280")) << answer;
        EXPECT_EQ(meta_warnings(logs), 0u);
    }
    EXPECT_EQ(*main_->project.storage_mode.try_read(), state::app::ProjectStorageMode::LegacySingle);

    write_all(state::autosave_meta_path_for(copy_), R"({"version":2,"name":"From the sidecar"})");
    EXPECT_TRUE(has(recover(copy_), "\"name\":\"From the sidecar\""));

    write_all(state::autosave_meta_path_for(copy_), "not json");
    log::Capture logs;
    EXPECT_TRUE(has(recover(copy_), "\"default_sequence_width\":1280"));
    EXPECT_EQ(meta_warnings(logs), 1u);
    // Both files stay on disk.
    EXPECT_TRUE(fs::exists(copy_));
    EXPECT_TRUE(fs::exists(state::autosave_meta_path_for(copy_)));
}

// The recovered project goes on saving to the open file, whichever form the
// copy took and whatever path a JSON copy names.
TEST_F(LegacyRecovery, TheOpenFileStaysTheWindowsProjectPath) {
    types::ProjectState elsewhere;
    elsewhere.project_info.file_path = (scratch_.path() / "old" / "cut.tavik").string();
    const std::string copies[] = {"project {\n    width: 1280\n}\n", *json::to_pretty_text(elsewhere)};
    for (const std::string& copy : copies) {
        open(project_, false);
        write_all(copy_, copy);
        const std::string answer = recover(copy_);
        EXPECT_TRUE(has(answer, "\"file_path\":" + nlohmann::json(project_.string()).dump())) << answer;
        const auto path = runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::optional<std::string>> {
            co_return (co_await s.project.project.read())->project_info.file_path;
        }(*main_));
        EXPECT_EQ(path, project_.string()) << copy;
    }
}

TEST_F(LegacyRecovery, AProjectWrittenAsJsonIsRecoveredAndItsSidecarMerged) {
    open(project_, false);
    types::ProjectState saved;
    saved.project_info.name = "As JSON";
    saved.project_settings.default_sequence_width = 720;
    write_all(copy_, *json::to_pretty_text(saved));
    write_all(state::autosave_meta_path_for(copy_), R"({"version":2,"name":"Merged name"})");
    const std::string answer = recover(copy_);
    EXPECT_TRUE(has(answer, "\"default_sequence_width\":720")) << answer;
    EXPECT_TRUE(has(answer, "\"name\":\"Merged name\"")) << answer;
}

TEST_F(LegacyRecovery, BadPathsAndFilesAreRefusedWithNothingInstalled) {
    const std::string invalid = R"(error:{"code":"Io","details":"Invalid autosave file path"})";
    write_all(scratch_.path() / "notes.txt", "project {}\n");
    EXPECT_EQ(recover(scratch_.path() / "notes.txt"), invalid);

    // While a legacy project is open only its own autosave file is read.
    open(project_, false);
    const fs::path stranger = scratch_.path() / "other.tavik.autosave";
    write_all(stranger, "project {}\n");
    EXPECT_EQ(recover(stranger), invalid);

    write_all(copy_, "\n\t \n");
    EXPECT_EQ(recover(copy_), R"(error:{"code":"ProjectCorrupted","details":"Autosave file is empty"})");
    write_all(copy_, "{ neither timeline text nor a project");
    EXPECT_TRUE(recover(copy_).starts_with(R"(error:{"code":"ProjectCorrupted","details":"Autosave file corrupted: )"));

    // Only a regular file is read, never through a link.
    fs::remove(copy_);
    fs::create_symlink(stranger, copy_);
    EXPECT_EQ(recover(copy_), "error:{\"code\":\"Io\",\"details\":\"Failed to read autosave file: Too many levels "
                              "of symbolic links (os error 40)\"}");
    fs::remove(copy_);
    ASSERT_EQ(::mkfifo(copy_.c_str(), 0600), 0);
    EXPECT_EQ(recover(copy_), R"(error:{"code":"Io","details":"Failed to read autosave file: not a regular file"})");
    EXPECT_FALSE(*main_->project.project_open.try_read());
}

TEST_F(LegacyRecovery, WithNoProjectOpenAnyAutosaveFileIsRead) {
    const fs::path stranger = scratch_.path() / "other.tavik.autosave";
    write_all(stranger, "project {\n    width: 640\n}\n");
    EXPECT_TRUE(has(recover(stranger), "\"default_sequence_width\":640"));
}

TEST(RecoveryPaths, TheRootOfASnapshotPathIsReadFromItsShape) {
    EXPECT_EQ(workspace_root_of_snapshot("/p/Film/.tavik/autosave/20260304-050610"), fs::path("/p/Film"));
    EXPECT_EQ(workspace_root_of_snapshot("/p/Film/.tavik/other/20260304-050610"), std::nullopt);
    EXPECT_EQ(workspace_root_of_snapshot("/p/Film/tavik/autosave/x"), std::nullopt);
    EXPECT_EQ(workspace_root_of_snapshot("x"), std::nullopt);
}

}  // namespace
}  // namespace tavik::commands::auto_save
