// The trash manifest: its written form (checked with jq), reading it back,
// and the safety rules that every later step applies to a manifest found on
// disk. An unsafe manifest is never acted on: nothing moves.

#include "persistence/trash/trash_manifest.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "persistence/trash/trash_queue.hpp"
#include "persistence/trash/trash_storage.hpp"
#include "persistence/trash/trash_validation.hpp"
#include "src/commands/project/trash_fixture.hpp"
#include "support/shell_command.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using trash_manifest::ManifestState;
using trash_manifest::TrashManifest;
using trash_testing::at;
using trash_testing::read_file;
using trash_testing::write_file;

class TrashManifestTest : public trash_testing::TrashFolderTest {
protected:
    trash_storage::ProjectFileTrashBatch trash(std::vector<fs::path> sources) {
        auto batch = trash_storage::quarantine_paths(root_, sources, t0_);
        EXPECT_TRUE(batch) << batch.error().to_string();
        return batch ? *batch : trash_storage::ProjectFileTrashBatch{};
    }
    fs::path dir_of(const trash_storage::ProjectFileTrashBatch& batch) {
        return trash_manifest::operation_dir(root_, batch.operation_id);
    }
};

TEST_F(TrashManifestTest, WrittenFormIsPrettyOrderedAndCompleteAsJqReadsIt) {
    const auto batch = trash({file("media/a.mov"), file("b.mov")});
    const fs::path manifest = dir_of(batch) / "manifest.json";
    const std::string text = read_file(manifest);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\n  \"schema_version\": 1,\n"), std::string::npos) << text;
    const auto keys = test::shell_output("jq -c keys_unsorted " + test::shell_quote(manifest.string()));
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, "[\"schema_version\",\"operation_id\",\"project_root\",\"entries\",\"state\",\"created_at\","
                     "\"expires_at\"]\n");
    const auto facts = test::shell_output(
        "jq -r '[.state, .created_at, .expires_at, .project_root, (.entries|length), .entries[1].quarantined_path, "
        "(.entries[0]|keys_unsorted|join(\",\"))] | join(\"|\")' " +
        test::shell_quote(manifest.string()));
    ASSERT_TRUE(facts);
    // Fewest components first: b.mov (slot 0) before media/a.mov (slot 1).
    const std::string slot1 = (dir_of(batch) / "files/1/a.mov").string();
    EXPECT_EQ(*facts, "quarantined|2026-03-01T10:02:30Z|2026-03-01T10:07:30Z|" + root_.string() + "|2|" + slot1 +
                          "|original_path,quarantined_path\n");
}

TEST_F(TrashManifestTest, UpdateKeepsCreatedAtAndWritesTheFractionItNeeds) {
    const auto batch = trash({file("a.mov")});
    ASSERT_TRUE(trash_manifest::update_manifest(batch, ManifestState::Restored, at("2026-03-01T10:02:30.5Z")));
    const auto facts = test::shell_output("jq -r '.state + \" \" + .created_at + \" \" + .expires_at' " +
                                          test::shell_quote((dir_of(batch) / "manifest.json").string()));
    ASSERT_TRUE(facts);
    EXPECT_EQ(*facts, "restored 2026-03-01T10:02:30Z 2026-03-01T10:07:30.500Z\n");
    // A missing manifest cannot be updated.
    fs::remove(dir_of(batch) / "manifest.json");
    auto missing = trash_manifest::update_manifest(batch, ManifestState::Quarantined, t0_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "IO error: media trash manifest is missing: " + dir_of(batch).string());
}

TEST_F(TrashManifestTest, ReadingRefusesBadSpellingAndMissingKeysButSkipsUnknownOnes) {
    const auto batch = trash({file("a.mov")});
    const fs::path path = dir_of(batch) / "manifest.json";
    const std::string good = read_file(path);
    struct Case {
        std::string name;
        std::function<std::string(std::string)> change;
        bool readable;
        std::string warning;
    };
    const auto replace = [](std::string from, std::string to) {
        return [from, to](std::string text) { return text.replace(text.find(from), from.size(), to); };
    };
    const std::vector<Case> cases{
        {"capital state", replace("\"quarantined\"", "\"Quarantined\""), false, "media trash manifest is corrupt"},
        {"no created_at", replace("\"created_at\"", "\"made_at\""), false, "media trash manifest is corrupt"},
        {"key twice", replace("\"state\"", "\"schema_version\": 1,\n  \"state\""), false,
         "media trash manifest is corrupt"},
        {"unknown key", replace("\"state\"", "\"note\": \"kept\",\n  \"state\""), true, ""},
    };
    for (const Case& c : cases) {
        write_file(path, c.change(good));
        log::Capture capture;
        const auto manifest = trash_manifest::read_manifest(dir_of(batch));
        EXPECT_EQ(manifest.has_value(), c.readable) << c.name;
        if (!c.warning.empty()) {
            EXPECT_EQ(capture.with_message(c.warning).size(), 1u) << c.name;
        }
    }
    fs::remove(path);
    log::Capture capture;
    EXPECT_FALSE(trash_manifest::read_manifest(dir_of(batch)));
    EXPECT_EQ(capture.with_message("media trash manifest read failed").size(), 1u);
}

// Each case changes a good manifest on disk (or the folders around it);
// the manifest is then unsafe, the queue refuses it and the file stays in
// its slot.
TEST_F(TrashManifestTest, SafetyTableEveryUnsafeManifestMovesNothing) {
    struct Case {
        std::string name;
        std::function<void(TrashManifest&, const fs::path& dir)> change;
    };
    const fs::path outside = scratch_.path() / "elsewhere";
    const std::vector<Case> cases{
        {"schema 2", [](TrashManifest& m, const fs::path&) { m.schema_version = 2; }},
        {"foreign project root", [&](TrashManifest& m, const fs::path&) { m.project_root = outside.string(); }},
        {"operation id of another folder",
         [](TrashManifest& m, const fs::path&) { m.operation_id = utils::Uuid::v4(); }},
        {"no entries", [](TrashManifest& m, const fs::path&) { m.entries.clear(); }},
        {"original outside the root",
         [&](TrashManifest& m, const fs::path&) { m.entries[0].original_path = (outside / "a.mov").string(); }},
        {"original is the root", [&](TrashManifest& m, const fs::path&) { m.entries[0].original_path = root_.string(); }},
        {"original in .tavik outside storage",
         [&](TrashManifest& m, const fs::path&) {
             m.entries[0].original_path = (root_ / ".tavik/autosave/a.mov").string();
         }},
        {"original with ..",
         [&](TrashManifest& m, const fs::path&) { m.entries[0].original_path = (root_ / "x/../a.mov").string(); }},
        {"original below a linked folder",
         [&](TrashManifest& m, const fs::path&) {
             fs::create_directories(outside);
             fs::create_symlink(outside, root_ / "linked");
             m.entries[0].original_path = (root_ / "linked/a.mov").string();
         }},
        {"duplicate original",
         [&](TrashManifest& m, const fs::path& dir) {
             fs::create_directories(dir / "files/1");
             m.entries.push_back({m.entries[0].original_path, (dir / "files/1/a.mov").string()});
         }},
        {"entry 0 in slot 1",
         [](TrashManifest& m, const fs::path& dir) {
             fs::create_directories(dir / "files/1");
             m.entries[0].quarantined_path = (dir / "files/1/a.mov").string();
         }},
        {"slot path of another name",
         [](TrashManifest& m, const fs::path& dir) { m.entries[0].quarantined_path = (dir / "files/0/b.mov").string(); }},
        {".tavik/trash is a symbolic link",
         [&](TrashManifest&, const fs::path&) {
             fs::create_directories(outside);
             fs::rename(root_ / ".tavik/trash", outside / "trash");
             fs::create_symlink(outside / "trash", root_ / ".tavik/trash");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::remove_all(outside);
        SetUp();
        const auto batch = trash({file("a.mov")});
        const fs::path dir = dir_of(batch);
        auto manifest = trash_manifest::read_manifest(dir);
        ASSERT_TRUE(manifest);
        ASSERT_TRUE(trash_validation::manifest_is_safe(dir, *manifest, root_));
        c.change(*manifest, dir);
        ASSERT_TRUE(trash_manifest::write_manifest(dir, *manifest));
        EXPECT_FALSE(trash_validation::manifest_is_safe(dir, *manifest, root_));
        const auto restored = trash_queue::restore_operation_in(root_, batch.operation_id, t0_);
        EXPECT_FALSE(restored);
        EXPECT_FALSE(fs::exists(root_ / "a.mov"));
        EXPECT_TRUE(fs::exists(batch.entries[0].quarantined_path));
    }
}

TEST_F(TrashManifestTest, ShelfOriginalsAndMissingParentsPass) {
    const auto batch = trash({file(".tavik/storage/shots/a.mov"), file("gone/b.mov")});
    const fs::path dir = dir_of(batch);
    auto manifest = trash_manifest::read_manifest(dir);
    ASSERT_TRUE(manifest);
    fs::remove_all(root_ / "gone");
    EXPECT_TRUE(trash_validation::manifest_is_safe(dir, *manifest, root_));
    // The parent folder turned into a link: no longer safe.
    fs::create_directories(scratch_.path() / "other");
    fs::create_symlink(scratch_.path() / "other", root_ / "gone");
    EXPECT_FALSE(trash_validation::manifest_is_safe(dir, *manifest, root_));
}

TEST_F(TrashManifestTest, PathComponentsTable) {
    fs::create_directories(root_ / "a/b");
    fs::create_symlink(root_ / "a", root_ / "link");
    write_file(root_ / "file", "x");
    struct Case {
        fs::path path;
        bool missing_tail;
        bool safe;
    };
    const std::vector<Case> cases{
        {root_ / "a/b", false, true},        {root_ / "a/b/new", true, true},  {root_ / "a/new/deeper", true, true},
        {root_ / "a/new", false, false},     {root_, false, false},            {root_ / "link/b", false, false},
        {root_ / "link", true, true},        {root_ / "link/x", true, false},  {root_ / "file/x", true, false},
        {root_ / "a/../a", false, false},    {scratch_.path(), false, false},  {root_ / "file", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trash_validation::path_components_are_safe(root_, c.path, c.missing_tail), c.safe)
            << c.path << " missing_tail=" << c.missing_tail;
    }
}

TEST_F(TrashManifestTest, ReplaceFileReplacesAndNoReplaceRenameRefuses) {
    const fs::path a = file("a.txt", "new");
    const fs::path b = file("b.txt", "old");
    EXPECT_FALSE(trash_platform::rename_noreplace(a, b));
    EXPECT_EQ(read_file(a), "new");
    EXPECT_EQ(read_file(b), "old");
    ASSERT_TRUE(trash_platform::replace_file(a, b));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read_file(b), "new");
    // Another volume: the kernel refuses (EXDEV) and nothing is copied.
    if (fs::exists("/dev/shm") && fs::status("/dev/shm").type() == fs::file_type::directory) {
        const fs::path there = fs::path("/dev/shm") / ("tavik-trash-" + utils::Uuid::v4().to_string());
        auto moved = trash_platform::rename_noreplace(b, there);
        if (!moved) {
            EXPECT_TRUE(fs::exists(b));
            EXPECT_FALSE(fs::exists(there));
        } else {
            fs::remove(there);  // same file system here: nothing to show
        }
    }
}

}  // namespace
}  // namespace tavik::commands::project
