// The trash queue and the finalisation pass over one project, the move to
// the user's Trash (checked with trash-cli) and the file-change event's
// paths.

#include "persistence/trash/trash_queue.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "persistence/trash/trash_finalize.hpp"
#include "persistence/trash/trash_platform.hpp"
#include "src/commands/project/audit_lines.hpp"
#include "src/commands/project/trash_fixture.hpp"
#include "support/shell_command.hpp"
#include "types/media.hpp"
#include "utils/log.hpp"

// GLib's own answer (glib.h is not on the test's include path).
extern "C" const char* g_get_user_data_dir();

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using trash_manifest::ManifestState;
using trash_testing::at;
using trash_testing::read_file;

class TrashQueueTest : public trash_testing::TrashFolderTest {
protected:
    trash_storage::ProjectFileTrashBatch trash(std::vector<fs::path> sources, json::UtcDateTime when) {
        auto batch = trash_storage::quarantine_paths(root_, sources, when);
        EXPECT_TRUE(batch) << batch.error().to_string();
        return batch ? *batch : trash_storage::ProjectFileTrashBatch{};
    }
    std::int64_t ms(std::string_view time) { return trash_queue::unix_ms(at(time)); }
};

TEST_F(TrashQueueTest, WithoutATrashFolderNothingIsListedOrFinalisedOrCreated) {
    auto queue = trash_queue::list_queue_in(root_);
    ASSERT_TRUE(queue);
    EXPECT_TRUE(queue->empty());
    auto pass = trash_finalize::finalize_expired_in(root_, t0_);
    ASSERT_TRUE(pass);
    EXPECT_TRUE(pass->finalized.empty());
    EXPECT_FALSE(pass->next_expiry_ms);
    EXPECT_FALSE(fs::exists(root_ / ".tavik/trash"));
}

TEST_F(TrashQueueTest, QueueListsNewestFirstAndSkipsWhatIsNotQueued) {
    const auto older = trash({file("a.mov")}, at("2026-03-01T10:00:00Z"));
    const auto newer = trash({file("media/b.mov"), file("c.mov")}, at("2026-03-01T10:00:01Z"));
    const auto undone = trash({file("d.mov")}, at("2026-03-01T10:00:02Z"));
    ASSERT_TRUE(trash_storage::restore_batch(undone, at("2026-03-01T10:00:03Z")));
    fs::create_directories(root_ / ".tavik/trash/stray-folder");
    trash_testing::write_file(root_ / ".tavik/trash/stray-file", "x");
    log::Capture capture;
    auto queue = trash_queue::list_queue_in(root_);
    ASSERT_TRUE(queue) << queue.error().to_string();
    ASSERT_EQ(queue->size(), 2u);
    EXPECT_EQ((*queue)[0].operation_id, newer.operation_id);
    EXPECT_EQ((*queue)[0].created_at_ms, ms("2026-03-01T10:00:01Z"));
    EXPECT_EQ((*queue)[0].expires_at_ms, ms("2026-03-01T10:05:01Z"));
    ASSERT_EQ((*queue)[0].files.size(), 2u);
    EXPECT_EQ((*queue)[0].files[1].name, "b.mov");
    EXPECT_EQ((*queue)[0].files[1].original_path, (root_ / "media/b.mov").string());
    EXPECT_EQ((*queue)[1].operation_id, older.operation_id);
    EXPECT_EQ(capture.with_message("media trash manifest read failed").size(), 2u);
    EXPECT_EQ(json::to_text((*queue)[1]).value(),
              "{\"operationId\":\"" + older.operation_id.to_string() + "\",\"createdAtMs\":" +
                  std::to_string(ms("2026-03-01T10:00:00Z")) + ",\"expiresAtMs\":" +
                  std::to_string(ms("2026-03-01T10:05:00Z")) + ",\"files\":[{\"name\":\"a.mov\",\"originalPath\":\"" +
                  (root_ / "a.mov").string() + "\",\"quarantinedPath\":\"" +
                  older.entries[0].quarantined_path.string() + "\"}]}");

    // Files removed by hand: the operation leaves the queue, and restoring
    // it names the expired undo period.
    fs::remove(older.entries[0].quarantined_path);
    queue = trash_queue::list_queue_in(root_);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->size(), 1u);
    auto restored = trash_queue::restore_operation_in(root_, older.operation_id, t0_);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().to_string(), "Edit rejected: cannot restore media because its 5-minute undo period "
                                            "expired: " + (root_ / "a.mov").string());
}

TEST_F(TrashQueueTest, RestoreFromTheQueueRemovesTheOperation) {
    const auto batch = trash({file("a.mov", "a")}, t0_);
    auto restored = trash_queue::restore_operation_in(root_, batch.operation_id, t0_);
    ASSERT_TRUE(restored) << restored.error().to_string();
    EXPECT_EQ(read_file(root_ / "a.mov"), "a");
    EXPECT_FALSE(fs::exists(trash_manifest::operation_dir(root_, batch.operation_id)));
    auto gone = trash_queue::restore_operation_in(root_, batch.operation_id, t0_);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), "Edit rejected: delete queue item no longer exists");
}

TEST_F(TrashQueueTest, PermanentDeleteRunsTheHookOnceAndAudits) {
    const auto batch = trash({file("a.mov"), file("folder/inner.mov")}, t0_);
    int hooked = 0;
    auto deleted = trash_queue::permanently_delete_operation_in(root_, batch.operation_id, [&] { ++hooked; });
    ASSERT_TRUE(deleted) << deleted.error().to_string();
    EXPECT_EQ(hooked, 1);
    EXPECT_FALSE(fs::exists(trash_manifest::operation_dir(root_, batch.operation_id)));
    EXPECT_FALSE(fs::exists(root_ / "a.mov"));
    EXPECT_EQ(testing::audit_lines_with("action=trash-permanent-delete path=" + root_.string()).size(), 2u);
    // A restored operation is not in the queue: refused, nothing deleted.
    const auto undone = trash({file("b.mov")}, t0_);
    ASSERT_TRUE(trash_storage::restore_batch(undone, t0_));
    auto refused = trash_queue::permanently_delete_operation_in(root_, undone.operation_id, [&] { ++hooked; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Edit rejected: delete queue item is not safe to process");
    EXPECT_EQ(hooked, 1);
    EXPECT_TRUE(fs::exists(root_ / "b.mov"));
}

TEST_F(TrashQueueTest, FinalisationWaitsForTheUndoPeriodThenCountsOnce) {
    const auto undone = trash({file("a.mov")}, t0_);
    const auto queued = trash({file("b.mov")}, t0_);
    const json::UtcDateTime undo_time = at("2026-03-01T10:04:00Z");  // expires 10:09:00
    ASSERT_TRUE(trash_storage::restore_batch(undone, undo_time));
    auto early = trash_finalize::finalize_expired_in(root_, at("2026-03-01T10:07:30Z"));
    ASSERT_TRUE(early);
    EXPECT_TRUE(early->finalized.empty());
    EXPECT_EQ(early->next_expiry_ms, ms("2026-03-01T10:09:00Z"));
    auto due = trash_finalize::finalize_expired_in(root_, at("2026-03-01T10:09:00Z"));
    ASSERT_TRUE(due);
    EXPECT_EQ(due->finalized, std::vector<utils::Uuid>{undone.operation_id});
    EXPECT_FALSE(due->next_expiry_ms);
    EXPECT_FALSE(fs::exists(trash_manifest::operation_dir(root_, undone.operation_id)));
    EXPECT_TRUE(fs::exists(queued.entries[0].quarantined_path));  // quarantined: left alone
    auto later = trash_finalize::finalize_expired_in(root_, at("2026-03-01T11:00:00Z"));
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->finalized.empty());
}

TEST_F(TrashQueueTest, InterruptedRedoIsPutBackAndACollisionIsRetriedWithinAMinute) {
    // A redo interrupted before its manifest write: files in their slots
    // under a "restored" manifest.
    const auto redo = trash({file("a.mov", "a")}, t0_);
    ASSERT_TRUE(trash_storage::restore_batch(redo, t0_));
    ASSERT_TRUE(trash_storage::move_entries_to_quarantine(redo.entries));
    // A prepared operation whose file is back at its original path too.
    const auto blocked = trash({file("b.mov", "b")}, t0_);
    auto manifest = trash_manifest::read_manifest(trash_manifest::operation_dir(root_, blocked.operation_id));
    manifest->state = ManifestState::Prepared;
    ASSERT_TRUE(trash_manifest::write_manifest(trash_manifest::operation_dir(root_, blocked.operation_id), *manifest));
    trash_testing::write_file(root_ / "b.mov", "new b");

    log::Capture capture;
    const json::UtcDateTime now = at("2026-03-01T10:03:00Z");
    auto pass = trash_finalize::finalize_expired_in(root_, now);
    ASSERT_TRUE(pass) << pass.error().to_string();
    EXPECT_EQ(read_file(root_ / "a.mov"), "a");
    EXPECT_EQ(read_file(root_ / "b.mov"), "new b");
    EXPECT_TRUE(fs::exists(blocked.entries[0].quarantined_path));
    EXPECT_EQ(capture.with_message("media trash recovery blocked by an original-path collision").size(), 1u);
    EXPECT_EQ(pass->next_expiry_ms, trash_queue::unix_ms(now) + 60'000);
    EXPECT_TRUE(pass->finalized.empty());
}

// GIO trashes into the Trash of GLib's data folder, which GLib reads once
// per process (whatever XDG_DATA_HOME said at its first use).
TEST_F(TrashQueueTest, OsTrashKeepsATrashInfoAndAVanishedPathIsFine) {
    const std::string data = g_get_user_data_dir();
    const std::string name = "old take " + utils::Uuid::v4().to_string() + ".mov";
    const fs::path doomed = file(name);
    ASSERT_TRUE(trash_platform::move_to_os_trash(doomed)) << "GIO refused";
    EXPECT_FALSE(fs::exists(doomed));
    EXPECT_TRUE(fs::exists(fs::path(data) / "Trash/info" / (name + ".trashinfo")));
    // trash-list finds the home Trash from HOME and XDG_DATA_HOME, both
    // pointed at this folder (earlier tests may have moved HOME).
    const std::string home = fs::path(data).parent_path().string();
    const auto listed = test::shell_output("HOME=" + test::shell_quote(home) + " XDG_DATA_HOME=" +
                                           test::shell_quote(data) + " trash-list 2>&1");
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find(doomed.string()), std::string::npos) << *listed;
    EXPECT_TRUE(trash_platform::move_to_os_trash(root_ / "never-there.mov"));
}

TEST_F(TrashQueueTest, FileChangeEventNamesPathsRelativeToTheRootAndOfflineMarksFollowFolders) {
    trash_storage::ProjectFileTrashBatch batch{root_, {{root_ / "media/clip.mov", "q0"}, {"/elsewhere/x.mov", "q1"}},
                                               utils::Uuid::v4()};
    const auto event = trash_queue::file_change_event(batch, types::ProjectFilesChangeKind::Removed);
    EXPECT_EQ(json::to_text(event).value(), "{\"paths\":[\"media/clip.mov\",\"/elsewhere/x.mov\"],\"kind\":\"removed\"}");

    std::vector<types::MediaItem> items(3);
    items[0].file_path = (root_ / "media/clip.mov").string();
    items[1].file_path = (root_ / "shots/inside/a.mov").string();
    items[2].file_path = (root_ / "other.mov").string();
    const trash_storage::ProjectFileTrashBatch folder{root_, {{root_ / "shots", "q"}, {root_ / "media/clip.mov", "q"}},
                                                      utils::Uuid::v4()};
    trash_queue::mark_project_media_offline(items, folder, true);
    EXPECT_TRUE(items[0].is_offline);
    EXPECT_TRUE(items[1].is_offline);
    EXPECT_FALSE(items[2].is_offline);
}

}  // namespace
}  // namespace tavik::commands::project
