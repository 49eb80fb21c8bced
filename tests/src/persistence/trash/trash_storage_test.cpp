// Quarantine moves: which paths a delete may take, the moves into the
// trash and back, all or nothing (a move failing half way, a process killed
// between moves), the undo and redo refusals, the audit lines, and the
// logical path comparison used to match media items with deleted paths.

#include "persistence/trash/trash_storage.hpp"

#include <csignal>

#include <gtest/gtest.h>

#include "persistence/trash/trash_finalize.hpp"
#include "persistence/trash/trash_manifest.hpp"
#include "persistence/trash/trash_paths.hpp"
#include "persistence/trash/trash_validation.hpp"
#include "src/commands/project/audit_lines.hpp"
#include "src/commands/project/trash_fixture.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using trash_manifest::ManifestState;
using trash_testing::read_file;

class TrashStorageTest : public trash_testing::TrashFolderTest {
protected:
    ManifestState state_of(const trash_storage::ProjectFileTrashBatch& batch) {
        auto manifest = trash_manifest::read_manifest(trash_manifest::operation_dir(root_, batch.operation_id));
        EXPECT_TRUE(manifest);
        return manifest ? manifest->state : ManifestState::Prepared;
    }
    std::string refusal(const Result<trash_storage::ProjectFileTrashBatch>& r) {
        return r ? "moved" : r.error().to_string();
    }
};

TEST_F(TrashStorageTest, ValidationTable) {
    const fs::path folder = file("media/a/b.mov").parent_path();
    const fs::path clip = file("media/clip.mov");
    fs::create_directories(scratch_.path() / "outside");
    trash_testing::write_file(scratch_.path() / "outside/x.mov", "x");
    fs::create_symlink(scratch_.path() / "outside/x.mov", root_ / "link.mov");
    fs::create_symlink(root_ / "media", root_ / "media-link");
    fs::create_symlink(scratch_.path() / "outside", root_ / "escape");
    const fs::path shelf = file(".tavik/storage/shots/s.mov");
    struct Case {
        std::string name;
        std::vector<fs::path> sources;
        std::string answer;  // the targets joined by "," or the error text
    };
    const std::string limited = "Edit rejected: media delete is limited to files inside the project root: ";
    const std::vector<Case> cases{
        {"none", {}, "Edit rejected: select at least one project item to delete"},
        {"relative", {"media/clip.mov"}, "Edit rejected: delete path must be absolute: media/clip.mov"},
        {"root itself", {"/"}, "Edit rejected: cannot delete the project root: /"},
        {"dot dot", {root_ / "media/.."}, "Edit rejected: cannot delete the project root: " + (root_ / "media/..").string()},
        {"folder and inside", {folder, folder / "b.mov"}, folder.string()},
        {"inside and folder", {folder / "b.mov", folder}, folder.string()},
        {"twice", {clip, clip}, clip.string()},
        {"link kept as link", {root_ / "link.mov"}, (root_ / "link.mov").string()},
        {"through a link inside", {root_ / "media-link/clip.mov"}, clip.string()},
        {"through a link outside", {root_ / "escape/x.mov"}, limited + (root_ / "escape/x.mov").string()},
        {"project file", {root_ / ".tavik/project.tavik"}, limited + (root_ / ".tavik/project.tavik").string()},
        {"storage folder itself", {root_ / ".tavik/storage"}, limited + (root_ / ".tavik/storage").string()},
        {"shelf file", {shelf}, shelf.string()},
        {"the root", {root_}, limited + root_.string()},
        {"missing", {root_ / "nope.mov"},
         "IO error: inspect media delete target: No such file or directory"},
    };
    for (const Case& c : cases) {
        auto targets = trash_validation::validate_sources(root_, c.sources);
        std::string got;
        if (!targets) {
            got = targets.error().to_string();
        } else {
            for (const fs::path& t : *targets) got += (got.empty() ? "" : ",") + t.string();
        }
        EXPECT_EQ(got, c.answer) << c.name;
    }
}

TEST_F(TrashStorageTest, QuarantineUndoRedoKeepSlotsAndWriteAuditLines) {
    const fs::path a = file("one/clip.mov", "first");
    const fs::path b = file("two/clip.mov", "second");
    auto batch = trash_storage::quarantine_paths(root_, {a, b}, t0_);
    ASSERT_TRUE(batch) << batch.error().to_string();
    ASSERT_EQ(batch->entries.size(), 2u);
    const fs::path dir = trash_manifest::operation_dir(root_, batch->operation_id);
    EXPECT_EQ(batch->entries[0].quarantined_path, dir / "files/0/clip.mov");
    EXPECT_EQ(batch->entries[1].quarantined_path, dir / "files/1/clip.mov");
    EXPECT_EQ(read_file(batch->entries[1].quarantined_path), "second");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(state_of(*batch), ManifestState::Quarantined);

    auto restored = trash_storage::restore_batch(*batch, t0_);
    ASSERT_TRUE(restored) << restored.error().to_string();
    EXPECT_EQ(*restored, (std::vector<fs::path>{a, b}));
    EXPECT_EQ(read_file(a), "first");
    EXPECT_EQ(state_of(*batch), ManifestState::Restored);

    auto again = trash_storage::requarantine_batch(*batch, t0_);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(read_file(batch->entries[0].quarantined_path), "first");
    EXPECT_EQ(state_of(*batch), ManifestState::Quarantined);

    const auto lines = testing::audit_lines_with(batch->operation_id.to_string());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("action=trash-quarantine path=" + a.string() + " quarantine=" +
                            batch->entries[0].quarantined_path.string() + " operation="),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[2].find("action=trash-restore"), std::string::npos);
    EXPECT_NE(lines[5].find("action=trash-requarantine path=" + b.string()), std::string::npos);
}

TEST_F(TrashStorageTest, UndoAndRedoRefusalsMoveNothing) {
    const fs::path a = file("a.mov", "a");
    const fs::path b = file("b.mov", "b");
    auto batch = trash_storage::quarantine_paths(root_, {a, b}, t0_);
    ASSERT_TRUE(batch);
    const auto& e = batch->entries;

    trash_testing::write_file(b, "new b");  // the original is back
    auto blocked = trash_storage::restore_batch(*batch, t0_);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().to_string(),
              "Edit rejected: cannot restore media because the original path already exists: " + b.string());
    EXPECT_TRUE(fs::exists(e[0].quarantined_path));
    fs::remove(b);

    fs::rename(e[1].quarantined_path, scratch_.path() / "kept");  // the quarantined file is gone
    auto expired = trash_storage::restore_batch(*batch, t0_);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().to_string(),
              "Edit rejected: cannot restore media because its 5-minute undo period expired: " + b.string());
    EXPECT_FALSE(fs::exists(a));
    fs::rename(scratch_.path() / "kept", e[1].quarantined_path);

    ASSERT_TRUE(trash_storage::restore_batch(*batch, t0_));
    fs::remove(a);
    auto missing = trash_storage::requarantine_batch(*batch, t0_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              "Edit rejected: cannot redo media deletion because the original is missing: " + a.string());
    trash_testing::write_file(a, "a");
    trash_testing::write_file(e[1].quarantined_path, "squatter");
    auto occupied = trash_storage::requarantine_batch(*batch, t0_);
    ASSERT_FALSE(occupied);
    EXPECT_EQ(occupied.error().to_string(),
              "Edit rejected: cannot redo media deletion because quarantine already exists: " +
                  e[1].quarantined_path.string());
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
}

TEST_F(TrashStorageTest, AMoveFailingHalfWayPutsEverythingBack) {
    const fs::path a = file("a.mov", "a");
    const fs::path b = file("b.mov", "b");
    const fs::path c = file("c.mov", "c");
    int calls = 0;
    trash_platform::set_rename_hook([&](const fs::path& from, const fs::path& to) -> std::expected<void, std::error_code> {
        if (++calls == 2) return std::unexpected(std::make_error_code(std::errc::permission_denied));
        return utils::rename_noreplace(from, to);
    });
    auto batch = trash_storage::quarantine_paths(root_, {a, b, c}, t0_);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().to_string(),
              "IO error: move media to Tavik quarantine (cross-volume copies are refused): Permission denied");
    EXPECT_EQ(read_file(a), "a");
    EXPECT_EQ(read_file(b), "b");
    EXPECT_EQ(read_file(c), "c");
    EXPECT_TRUE(fs::is_empty(root_ / ".tavik/trash"));

    // The move back fails too: the error says so and the folder is kept.
    calls = 0;
    trash_platform::set_rename_hook([&](const fs::path& from, const fs::path& to) -> std::expected<void, std::error_code> {
        if (++calls >= 2) return std::unexpected(std::make_error_code(std::errc::cross_device_link));
        return utils::rename_noreplace(from, to);
    });
    auto stuck = trash_storage::quarantine_paths(root_, {a, b}, t0_);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().to_string(), "IO error: rollback failed media quarantine: Invalid cross-device link");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::is_empty(root_ / ".tavik/trash"));
}

TEST_F(TrashStorageTest, LinkedTrashFolderIsRefusedBeforeAnythingMoves) {
    const fs::path a = file("a.mov");
    fs::create_directories(scratch_.path() / "away");
    fs::create_symlink(scratch_.path() / "away", root_ / ".tavik/trash");
    auto batch = trash_storage::quarantine_paths(root_, {a}, t0_);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().to_string(), "Edit rejected: media trash sidecar contains an unsafe symlink");
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::is_empty(scratch_.path() / "away"));
}

// A process killed between two moves leaves a "prepared" operation; the
// finalisation pass puts the moved file back and removes the folder.
TEST_F(TrashStorageTest, KilledBetweenMovesIsPutBackByFinalisation) {
    // The child re-runs this test alone; the style is put back for the
    // death tests of other programs' parts that expect the default.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Restore {
        std::string style;
        ~Restore() { GTEST_FLAG_SET(death_test_style, style); }
    } restore{style};
    const fs::path a = file("a.mov", "a");
    const fs::path b = file("b.mov", "b");
    EXPECT_EXIT(
        {
            int calls = 0;
            trash_platform::set_rename_hook([&](const fs::path& from, const fs::path& to) {
                if (++calls == 2) std::raise(SIGKILL);
                return utils::rename_noreplace(from, to);
            });
            (void)trash_storage::quarantine_paths(root_, {a, b}, t0_);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ASSERT_FALSE(fs::exists(a));
    ASSERT_TRUE(fs::exists(b));
    auto pass = trash_finalize::finalize_expired_in(root_, t0_);
    ASSERT_TRUE(pass) << pass.error().to_string();
    EXPECT_TRUE(pass->finalized.empty());
    EXPECT_EQ(read_file(a), "a");
    EXPECT_EQ(read_file(b), "b");
    EXPECT_TRUE(fs::is_empty(root_ / ".tavik/trash"));
}

TEST_F(TrashStorageTest, SameLogicalPathComparesInsideAndThroughLinks) {
    const fs::path media = file("media/clip.mov").parent_path();
    fs::create_symlink(media, root_ / "alias");
    using trash_paths::same_logical_path;
    EXPECT_TRUE(same_logical_path(media / "clip.mov", media));
    EXPECT_FALSE(same_logical_path(media, media / "clip.mov"));
    EXPECT_TRUE(same_logical_path(root_ / "alias/clip.mov", media / "clip.mov"));
    EXPECT_TRUE(same_logical_path(root_ / "alias/gone/deleted.mov", media / "gone"));
    EXPECT_FALSE(same_logical_path(root_ / "media2/clip.mov", media));
    EXPECT_FALSE(same_logical_path("relative.mov", media));
}

}  // namespace
}  // namespace tavik::commands::project
