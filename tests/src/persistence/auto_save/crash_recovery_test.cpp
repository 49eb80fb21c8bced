// The recovery offer after an unclean exit and its dismissal, through the
// dispatcher: which snapshot is offered, when nothing is, and what a
// dismissal deletes, retires or keeps.

#include "persistence/auto_save/crash_recovery.hpp"

#include "src/persistence/auto_save/recovery_fixture.hpp"
#include "persistence/dirs.hpp"
#include "state/legacy_autosave.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save {
namespace {

namespace fs = std::filesystem;
using testing::entry_with_width;
using testing::kLiveTime;
using testing::read_all;
using testing::set_mtime;
using testing::write_all;

class CrashRecovery : public testing::RecoveryFixture {
protected:
    std::string offer(const fs::path& path, bool corrupt = false, std::string saved_at = "2026-03-04T05:06:17+00:00") {
        nlohmann::json info = {{"path", path.string()}, {"saved_at", saved_at}, {"workspace_corrupt", corrupt}};
        return "json:" + info.dump();
    }
};

TEST_F(CrashRecovery, TheNewestNewerValidSnapshotIsOfferedOnlyAfterACrashWithAutoSaveOn) {
    const fs::path root = workspace("Film");
    const fs::path older = snapshot(root, "20260304-050600", entry_with_width(1280), kLiveTime + 5);
    const fs::path newest = snapshot(root, "20260304-050610", entry_with_width(1280), kLiveTime + 10);
    // The saved time is that of the snapshot's entry file.
    set_mtime(newest / "project.tavik", kLiveTime + 10);
    (void)older;

    open(root / ".tavik" / "project.tavik", false);
    EXPECT_EQ(call("check_autosave_recovery"), "json:null") << "a normal open offers nothing";

    open(root / ".tavik" / "project.tavik", true);
    EXPECT_EQ(call("check_autosave_recovery"), offer(newest, false, "2026-03-04T05:06:17+00:00"));

    main_->project.auto_save.enabled = false;
    EXPECT_EQ(call("check_autosave_recovery"), "json:null") << "auto-save off";
}

TEST_F(CrashRecovery, SnapshotsNotStrictlyNewerRetiredOrInvalidAreSkippedForOlderOnes) {
    const fs::path root = workspace("Film");
    open(root / ".tavik" / "project.tavik", true);
    // Equal to the live file to the nanosecond: not newer.
    snapshot(root, "20260304-050500", entry_with_width(1280), kLiveTime);
    EXPECT_EQ(call("check_autosave_recovery"), "json:null");

    const fs::path valid = snapshot(root, "20260304-050600", entry_with_width(1280), kLiveTime + 1);
    set_mtime(valid / "project.tavik", kLiveTime + 10);
    snapshot(root, "20260304-050700", "  \n\t", kLiveTime + 20);                  // blank entry
    snapshot(root, "20260304-050800", entry_with_width(640), kLiveTime + 30);      // retired below
    fs::rename(root / ".tavik/autosave/20260304-050800", root / ".tavik/autosave/20260304-050800.dismissed");

    log::Capture logs;
    EXPECT_EQ(call("check_autosave_recovery"), offer(valid));
    const fs::path blank = root / ".tavik/autosave/20260304-050700";
    EXPECT_EQ(logs.with_message("autosave snapshot " + blank.string() +
                                " failed validation; trying an older snapshot").size(),
              1u);
}

TEST_F(CrashRecovery, ADamagedLiveSplitWorkspaceMakesEverySnapshotACandidate) {
    // An entry with inline content beside a sequence file it does not include.
    constexpr std::string_view kInlineBesideOrphan =
        "project {\n    width: 1920\n}\n\nasset interview { type: video file: \"media/interview.mov\" }\n"
        "include \"sequences/seq-a.tavik\"\n";
    const auto damage = [&](const fs::path& tavik_dir) {
        write_all(tavik_dir / "project.tavik", kInlineBesideOrphan);
        write_all(tavik_dir / "sequences" / "seq-a.tavik", "");
        write_all(tavik_dir / "sequences" / "seq-b.tavik", "");
    };
    const fs::path root = workspace("Film");
    open(root / ".tavik" / "project.tavik", true);
    // Older than the live file: offered all the same.
    const fs::path valid = snapshot(root, "20260304-040000", entry_with_width(1280), kLiveTime - 3600);
    set_mtime(valid / "project.tavik", kLiveTime + 10);
    const fs::path damaged = snapshot(root, "20260304-050000", entry_with_width(1280), kLiveTime - 60);
    damage(damaged);
    damage(root / ".tavik");

    log::Capture logs;
    EXPECT_EQ(call("check_autosave_recovery"), offer(valid, true));
    EXPECT_EQ(logs.with_message("autosave snapshot " + damaged.string() +
                                " captured a damaged split workspace; trying an older snapshot").size(),
              1u);
}

TEST_F(CrashRecovery, ADismissalWhileThisProcessUpdatesTheFolderIsRefused) {
    const fs::path root = workspace("Film");
    open(root / ".tavik" / "project.tavik", true);
    const fs::path newest = snapshot(root, "20260304-050610", entry_with_width(1280), kLiveTime + 10);
    auto held = project::try_workspace_lifecycle_lock(root);
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(call("dismiss_autosave_recovery"),
              R"(error:{"code":"EditRejected","details":"This Tavik process is updating this project. Wait for the )"
              R"(current operation to finish, then try again."})");
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_TRUE(main_->project.auto_save.stale_session_lock.load());
}

TEST_F(CrashRecovery, ValidationRefusesAnUnreadableOrBlankEntry) {
    const fs::path root = workspace("Film");
    const fs::path dir = scratch_.path() / "shaped";
    fs::create_directories(dir);
    auto refused = validate_snapshot_content(dir, root);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().find("Snapshot project.tavik unreadable: ") != std::string::npos)
        << refused.error().to_string();
    write_all(dir / "project.tavik", "\n  \n");
    refused = validate_snapshot_content(dir, root);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().as<error_kind::ProjectCorrupted>()->message, "Snapshot project.tavik is empty");
}

TEST_F(CrashRecovery, AMissingLiveEntryFailsTheCheck) {
    const fs::path root = workspace("Film");
    snapshot(root, "20260304-050610", entry_with_width(1280), kLiveTime + 10);
    fs::remove(root / ".tavik" / "project.tavik");
    auto failed = check_multifile_recovery_blocking(root);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "IO error: stat " + (root / ".tavik/project.tavik").string() +
                                              ": No such file or directory (os error 2)");
}

TEST_F(CrashRecovery, DismissingDeletesTheNewestOrRetiresTheLastLoadableCopy) {
    const fs::path root = workspace("Film");
    open(root / ".tavik" / "project.tavik", true);
    const fs::path newest = snapshot(root, "20260304-050610", entry_with_width(1280), kLiveTime + 10);
    EXPECT_EQ(call("dismiss_autosave_recovery"), "json:null");
    EXPECT_FALSE(fs::exists(newest));
    EXPECT_FALSE(main_->project.auto_save.stale_session_lock.load());

    // An older loadable one beneath a newer broken one is kept, retired.
    main_->project.auto_save.stale_session_lock = true;
    const fs::path older = snapshot(root, "20260304-050620", entry_with_width(1280), kLiveTime + 20);
    snapshot(root, "20260304-050630", "", kLiveTime + 30);
    EXPECT_EQ(call("dismiss_autosave_recovery"), "json:null");
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::is_directory(older.string() + ".dismissed"));
    main_->project.auto_save.stale_session_lock = true;
    EXPECT_EQ(call("check_autosave_recovery"), "json:null");

    // Nothing to offer: the flag is cleared all the same.
    EXPECT_EQ(call("dismiss_autosave_recovery"), "json:null");
    EXPECT_FALSE(main_->project.auto_save.stale_session_lock.load());
}

TEST_F(CrashRecovery, ALegacyProjectIsOfferedItsAutosaveFileAndDismissalRemovesItWithItsSidecar) {
    const fs::path project = scratch_.path() / "cut.tavik";
    write_all(project, "project {}\n");
    open(project, false);
    EXPECT_EQ(call("check_autosave_recovery"), "json:null");

    const fs::path copy = state::autosave_path_for(project);
    write_all(copy, "project {}\n");
    write_all(state::autosave_meta_path_for(copy), "{}");
    set_mtime(copy, kLiveTime, 250'000'000);
    // No session-lock condition for a legacy project.
    EXPECT_EQ(call("check_autosave_recovery"), offer(copy, false, "2026-03-04T05:06:07.250+00:00"));

    main_->project.auto_save.stale_session_lock = true;
    EXPECT_EQ(call("dismiss_autosave_recovery"), "json:null");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(state::autosave_meta_path_for(copy)));
    EXPECT_FALSE(main_->project.auto_save.stale_session_lock.load());
    EXPECT_TRUE(fs::exists(project));
}

TEST_F(CrashRecovery, AnUntitledWindowHasNothingToOfferOrDismiss) {
    main_->project.auto_save.stale_session_lock = true;
    EXPECT_EQ(call("check_autosave_recovery"), "json:null");
    EXPECT_EQ(call("dismiss_autosave_recovery"), "json:null");
    EXPECT_TRUE(main_->project.auto_save.stale_session_lock.load());
}

}  // namespace
}  // namespace tavik::commands::auto_save
