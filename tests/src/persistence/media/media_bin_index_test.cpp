// The media bin index: locators, the index file's validation and written
// form, clip names laid onto loaded media items, seeding and scan labels,
// renames, rebinds after moves, and transactions shared by processes.

#include "persistence/media/media_bin_index.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "persistence/media/media_identity.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/project/audit_lines.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/user_dirs.hpp"
#include "types/import_record_files.hpp"

namespace tavik::commands::project::media_bin_index {
namespace {

namespace fs = std::filesystem;

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

types::MediaItem item_at(const fs::path& path, std::optional<std::string> clip_name = std::nullopt) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = path.string();
    item.clip_name = std::move(clip_name);
    return item;
}

class MediaBinIndex : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path() / "film"; }
    void SetUp() override {
        fs::create_directories(root());
        testing::audit_log();  // set before anything records
    }
    void write_index(std::string_view text) const { write_all(index_path(root()), text); }
    std::string overlay_error() const {
        std::vector<types::MediaItem> items;
        auto r = overlay_media_items(root(), items);
        return r ? "ok" : r.error().to_string();
    }
    test::ScratchDir dir_{"media-bin-index"};
};

TEST_F(MediaBinIndex, RelativePathsNormaliseByComponents) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b.mov", "a/b.mov"},  {"a//b/", "a/b"},        {"a/./b", "a/b"},
        {"./a/b", "./a/b"},      {"a/../b", "a/../b"},    {"media/clip one.mov", "media/clip one.mov"},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(normalized_relative(given), expected) << given;
    EXPECT_EQ(normalized_relative(std::string("bad\xff.mov")), "bad\xEF\xBF\xBD.mov");
}

TEST_F(MediaBinIndex, LocatorsNameFilesInsideOrMediaOutside) {
    EXPECT_EQ(locator_for_path(root(), root() / "media" / "a.mov"), "project:media/a.mov");
    // Through a link to the folder the same file keeps its locator.
    fs::create_directory_symlink(root(), dir_.path() / "film link");
    write_all(root() / "media" / "a.mov", "x");
    EXPECT_EQ(locator_for_path(root(), dir_.path() / "film link" / "media" / "a.mov"), "project:media/a.mov");
    // Outside: the import record of that original path, else the stable id.
    const fs::path outside = dir_.path() / "elsewhere" / "b.mov";
    EXPECT_EQ(locator_for_path(root(), outside), "reference:" + stable_media_id(outside.string()).to_string());
    types::ImportRecord record;
    record.media_id = *utils::Uuid::parse("3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c");
    record.mode = types::ImportMode::Reference;
    record.original_path = (dir_.path() / "elsewhere" / "" / "b.mov").string();
    ASSERT_TRUE(runtime::block_on(types::write_import_record(root(), record)));
    EXPECT_EQ(locator_for_path(root(), outside), "reference:3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c");
}

TEST_F(MediaBinIndex, ClipNamesAreLaidOntoItemsAndNothingIsWritten) {
    const fs::path outside = dir_.path() / "elsewhere" / "b.mov";
    write_index(R"({
  "version": 1,
  "legacy_visible_names_migrated": true,
  "entries": {
    "project:media/a.mov": {"media_id": "11111111-1111-4111-8111-111111111111", "clip_name": "Interview"},
    "project:media/c.mov": {"media_id": "22222222-2222-4222-8222-222222222222", "clip_name": null},
    "reference:)" + stable_media_id(outside.string()).to_string() +
                R"(": {"media_id": "33333333-3333-4333-8333-333333333333", "clip_name": "B-roll"}
  }
})");
    const auto before = fs::last_write_time(index_path(root()));
    std::vector<types::MediaItem> items{item_at(root() / "media" / "a.mov"), item_at(root() / "media/c.mov", "Old"),
                                        item_at(outside), item_at(root() / "media" / "d.mov", "Kept")};
    const auto ids = std::vector{items[0].id, items[1].id, items[2].id, items[3].id};
    ASSERT_TRUE(overlay_media_items(root(), items));
    EXPECT_EQ(items[0].clip_name, "Interview");
    EXPECT_EQ(items[1].clip_name, std::nullopt);
    EXPECT_EQ(items[2].clip_name, "B-roll");
    EXPECT_EQ(items[3].clip_name, "Kept");
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].id, ids[i]);
    EXPECT_EQ(fs::last_write_time(index_path(root())), before);
}

TEST_F(MediaBinIndex, AMissingIndexChangesNothingAndIsNotCreated) {
    std::vector<types::MediaItem> items{item_at(root() / "a.mov", "Mine")};
    ASSERT_TRUE(overlay_media_items(root(), items));
    EXPECT_EQ(items[0].clip_name, "Mine");
    EXPECT_FALSE(fs::exists(index_path(root())));
    auto index = read_index(root());
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, (BinIndex{1, false, {}}));
}

TEST_F(MediaBinIndex, IndexFilesAreValidated) {
    const std::string path = index_path(root()).string();
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version": 2, "entries": {}})", "Project corrupted: MediaBin index version 2 is newer than supported version 1"},
        {R"({"entries": {}})", "Project corrupted: invalid MediaBin index " + path + ": missing field `version`"},
        {R"({"version": 1, "entries": {"project:a": {"media_id": "nope"}}})",
         "Project corrupted: invalid MediaBin index " + path + ": "},
        {R"({"version": 1, "version": 1})", "Project corrupted: invalid MediaBin index " + path + ": "},
        {R"({"version": 0})", "ok"},
    };
    for (const auto& [text, expected] : cases) {
        write_index(text);
        const std::string got = overlay_error();
        EXPECT_TRUE(got.starts_with(expected)) << text << "\n" << got;
    }
    auto old = read_index(root());
    ASSERT_TRUE(old);
    EXPECT_EQ(old->version, 0u);
    const fs::path missing = dir_.path() / "missing";
    auto unresolved = overlay_project(missing, {});
    ASSERT_FALSE(unresolved);
    EXPECT_TRUE(unresolved.error().to_string().starts_with("IO error: resolve MediaBin index root " + missing.string() +
                                                           ": No such file"))
        << unresolved.error().to_string();
}

// Save As: the index goes to the new folder, checked on the way; a folder
// reached through a link is the same folder and is never written onto itself.
TEST_F(MediaBinIndex, SaveAsCopiesTheIndexIntoAnotherFolderOnly) {
    const fs::path target = dir_.path() / "copy";
    fs::create_directories(target);
    // Without an index there is nothing to copy.
    ASSERT_TRUE(copy_for_save_as(root(), target));
    EXPECT_FALSE(fs::exists(index_path(target)));

    write_index(R"({"version": 1, "entries": {"project:media/a.mov": )"
                R"({"media_id": "11111111-1111-4111-8111-111111111111", "clip_name": "Interview"}}})");
    ASSERT_TRUE(copy_for_save_as(root(), target));
    auto copied = read_index(target);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, *read_index(root()));
    EXPECT_EQ(copied->entries.at("project:media/a.mov").clip_name, std::optional<std::string>("Interview"));

    // The same folder through a link: the file is left exactly as it is.
    fs::create_directory_symlink(root(), dir_.path() / "film link");
    const std::string before = [&] {
        std::ifstream in(index_path(root()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    const auto inode = [&] {
        struct stat st {};
        ::stat(index_path(root()).c_str(), &st);
        return st.st_ino;
    };
    const auto first_inode = inode();
    const auto mtime = fs::last_write_time(index_path(root()));
    ASSERT_TRUE(copy_for_save_as(root(), dir_.path() / "film link"));
    ASSERT_TRUE(copy_for_save_as(dir_.path() / "film link", root()));
    EXPECT_EQ(fs::last_write_time(index_path(root())), mtime);
    EXPECT_EQ(inode(), first_inode);
    std::ifstream in(index_path(root()), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before);

    // A damaged index is refused and the target keeps what it had.
    write_index(R"({"version": 1, "entries": {"project:a": {"media_id": "nope"}}})");
    auto refused = copy_for_save_as(root(), target);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().as<error_kind::ProjectCorrupted>(), nullptr) << refused.error().to_string();
    EXPECT_EQ(*read_index(target), *copied);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const utils::Uuid kA = *utils::Uuid::parse("11111111-1111-4111-8111-111111111111");
const utils::Uuid kB = *utils::Uuid::parse("22222222-2222-4222-8222-222222222222");
const utils::Uuid kC = *utils::Uuid::parse("33333333-3333-4333-8333-333333333333");

TEST_F(MediaBinIndex, WrittenFormIsExact) {
    BinIndex index{1, true, {}};
    EXPECT_EQ(*index_text(index), "{\n  \"version\": 1,\n  \"legacy_visible_names_migrated\": true,\n"
                                  "  \"entries\": {}\n}\n");
    index.entries["project:b.mov"] = {kB, std::nullopt};
    index.entries["project:B.mov"] = {kA, "Upper"};
    index.entries["reference:" + kC.to_string()] = {kC, "Ref \"quoted\""};
    ASSERT_TRUE(write_index_file(index_path(root()), index));
    EXPECT_EQ(read_all(index_path(root())),
              "{\n"
              "  \"version\": 1,\n"
              "  \"legacy_visible_names_migrated\": true,\n"
              "  \"entries\": {\n"
              "    \"project:B.mov\": {\n"
              "      \"media_id\": \"11111111-1111-4111-8111-111111111111\",\n"
              "      \"clip_name\": \"Upper\"\n"
              "    },\n"
              "    \"project:b.mov\": {\n"
              "      \"media_id\": \"22222222-2222-4222-8222-222222222222\",\n"
              "      \"clip_name\": null\n"
              "    },\n"
              "    \"reference:33333333-3333-4333-8333-333333333333\": {\n"
              "      \"media_id\": \"33333333-3333-4333-8333-333333333333\",\n"
              "      \"clip_name\": \"Ref \\\"quoted\\\"\"\n"
              "    }\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(*read_index(root()), index);
    // No temporary is left beside the file.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(index_path(root()).parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    // A folder where the index's folder should be fails with the create step.
    const fs::path blocked = dir_.path() / "blocked";
    write_all(blocked / ".tavik" / "media", "not a folder");
    auto refused = write_index_file(index_path(blocked), index);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("IO error: create " + (blocked / ".tavik" / "media").string()))
        << refused.error().to_string();
}

TEST_F(MediaBinIndex, SeedsConvergeOnTheSmallestIdOnce) {
    const fs::path clip = root() / "media" / "converge-once.mov";
    write_index(R"({"version": 1, "legacy_visible_names_migrated": true, "entries": {"project:media/converge-once.mov":)"
                R"( {"media_id": "33333333-3333-4333-8333-333333333333", "clip_name": "Stored"}}})");
    const std::vector<MediaBinSeed> seeds{{clip.string(), std::nullopt, kB}, {clip.string(), std::nullopt, kA},
                                          {(root() / "new.mov").string(), "New", kC},
                                          {(dir_.path() / "outside.mov").string(), "Out", kB}};
    ASSERT_TRUE(persist_seeds(root(), seeds));
    auto index = read_index(root());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->entries.at("project:media/converge-once.mov"), (BinIndexEntry{kA, "Stored"}));
    EXPECT_EQ(index->entries.at("project:new.mov"), (BinIndexEntry{kC, "New"}));
    EXPECT_EQ(index->entries.at("reference:" + kB.to_string()), (BinIndexEntry{kB, "Out"}));
    const auto lines = testing::audit_lines_with("path=" + clip.string() + " ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("action=bin-id-converged path=" + clip.string() + " stale=" + kC.to_string() +
                            " authoritative=" + kA.to_string()),
              std::string::npos)
        << lines[0];

    // Again with the same items: the stored id is carried now, so that item's
    // clip name (none) is the truth; nothing more is recorded.
    ASSERT_TRUE(persist_seeds(root(), seeds));
    EXPECT_EQ(read_index(root())->entries.at("project:media/converge-once.mov"), (BinIndexEntry{kA, std::nullopt}));
    EXPECT_EQ(testing::audit_lines_with("path=" + clip.string() + " ").size(), 1u);
    // A third time nothing changes and nothing is written.
    const auto written = fs::last_write_time(index_path(root()));
    ASSERT_TRUE(persist_seeds(root(), seeds));
    EXPECT_EQ(fs::last_write_time(index_path(root())), written);
}

TEST_F(MediaBinIndex, ScanLabelsEntriesAndCreatesTheIndex) {
    auto file = [&](std::string relative, std::string name) {
        types::MediaEntry e;
        e.path = (root() / relative).string();
        e.relative_path = relative;
        e.name = std::move(name);
        e.is_in_project_root = true;
        return e;
    };
    types::MediaEntry folder = file("media", "media");
    folder.kind = types::MediaEntryKind::Directory;
    folder.children = std::vector{file("media/a.mov", "a.mov"), file("media/b.mov", "b.mov")};
    types::MediaEntry reference = file("", "far.mov");
    reference.path = (dir_.path() / "far.mov").string();
    reference.original_path = reference.path;
    reference.media_id = kC;
    reference.is_in_project_root = false;
    types::MediaEntry tree = file("", "film");
    tree.kind = types::MediaEntryKind::Directory;
    tree.children = std::vector{folder, reference};

    const std::vector<MediaBinSeed> seeds{{(root() / "media" / "a.mov").string(), "Interview", kA}};
    types::MediaEntry first = tree;
    ASSERT_TRUE(sync_and_annotate_with_seeds(root(), first, seeds));
    const auto& labelled = (*first.children)[0].children.value();
    EXPECT_EQ(labelled[0].media_id, kA);
    EXPECT_EQ(labelled[0].clip_name, "Interview");
    // Unknown to the index and the bin: a stable id and, in a fresh index,
    // the visible name.
    EXPECT_EQ(labelled[1].media_id, stable_media_id((root() / "media" / "b.mov").string()));
    EXPECT_EQ(labelled[1].clip_name, "b.mov");
    EXPECT_EQ((*first.children)[1].media_id, kC);
    EXPECT_EQ((*first.children)[1].clip_name, "far.mov");
    EXPECT_EQ(first.media_id, std::nullopt);
    EXPECT_EQ((*first.children)[0].media_id, std::nullopt);
    auto index = read_index(root());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->version, 1u);
    EXPECT_TRUE(index->legacy_visible_names_migrated);
    EXPECT_EQ(index->entries.size(), 3u);

    // A migrated index gives new files no clip name, and an unchanged scan
    // writes nothing.
    const auto written = fs::last_write_time(index_path(root()));
    types::MediaEntry second = tree;
    ASSERT_TRUE(sync_and_annotate_with_seeds(root(), second, seeds));
    EXPECT_EQ(second, first);
    EXPECT_EQ(fs::last_write_time(index_path(root())), written);
    (*tree.children)[0].children->push_back(file("media/c.mov", "c.mov"));
    ASSERT_TRUE(sync_and_annotate_with_seeds(root(), tree, seeds));
    EXPECT_EQ((*tree.children)[0].children->back().clip_name, std::nullopt);
}

TEST_F(MediaBinIndex, LookupRenameAndForget) {
    const fs::path clip = root() / "media" / "a.mov";
    EXPECT_EQ(*lookup(root(), clip), std::nullopt);
    EXPECT_FALSE(fs::exists(index_path(root())));
    auto named = rename(root(), clip, "  \u00a0Interview take 2\t ");
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, (BinIndexEntry{stable_media_id(clip.string()), "Interview take 2"}));
    EXPECT_EQ(*lookup(root(), clip), *named);
    EXPECT_TRUE(read_index(root())->legacy_visible_names_migrated);
    EXPECT_EQ(rename(root(), clip, " \u2003 ")->clip_name, std::nullopt);
    ASSERT_TRUE(rename(root(), root() / "b.mov", "B"));

    const auto written = fs::last_write_time(index_path(root()));
    ASSERT_TRUE(forget(root(), kC));
    EXPECT_EQ(fs::last_write_time(index_path(root())), written);
    ASSERT_TRUE(forget(root(), stable_media_id(clip.string())));
    EXPECT_EQ(*lookup(root(), clip), std::nullopt);
    EXPECT_EQ(lookup(root(), root() / "b.mov")->value().clip_name, "B");
}

TEST_F(MediaBinIndex, RebindMovesAFolderAndWhatIsBelowIt) {
    write_index(R"({"version": 0, "entries": {)"
                R"("project:a": {"media_id": "11111111-1111-4111-8111-111111111111"},)"
                R"("project:a/x.mov": {"media_id": "22222222-2222-4222-8222-222222222222", "clip_name": "X"},)"
                R"("project:a.mov": {"media_id": "33333333-3333-4333-8333-333333333333"},)"
                R"("project:ab.mov": {"media_id": "33333333-3333-4333-8333-333333333333"},)"
                R"("project:b/x.mov": {"media_id": "33333333-3333-4333-8333-333333333333", "clip_name": "Old"}}})");
    ASSERT_TRUE(rebind(root(), root() / "a", root() / "b/"));
    auto index = read_index(root());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->version, 0u);  // written back as read
    std::vector<std::string> keys;
    for (const auto& [k, v] : index->entries) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"project:a.mov", "project:ab.mov", "project:b", "project:b/x.mov"}));
    EXPECT_EQ(index->entries.at("project:b/x.mov"), (BinIndexEntry{kB, "X"}));

    // Outside the root, or nothing to move: the file is not touched.
    const auto written = fs::last_write_time(index_path(root()));
    ASSERT_TRUE(rebind(root(), dir_.path() / "elsewhere", root() / "c"));
    ASSERT_TRUE(rebind(root(), root() / "nothing", root() / "c"));
    EXPECT_EQ(fs::last_write_time(index_path(root())), written);
}

TEST_F(MediaBinIndex, ANewerVersionFailsEveryTransaction) {
    write_index(R"({"version": 2, "entries": {}})");
    const std::string expected = "Project corrupted: MediaBin index version 2 is newer than supported version 1";
    const fs::path clip = root() / "a.mov";
    types::MediaEntry tree;
    tree.kind = types::MediaEntryKind::Directory;
    auto error_of = [](const auto& r) { return r ? std::optional<TavikError>() : std::optional(r.error()); };
    const std::pair<std::string, std::optional<TavikError>> cases[] = {
        {"persist_seeds", error_of(persist_seeds(root(), {}))},
        {"sync", error_of(sync_and_annotate_with_seeds(root(), tree, {}))},
        {"lookup", error_of(lookup(root(), clip))},
        {"rename", error_of(rename(root(), clip, "x"))},
        {"rebind", error_of(rebind(root(), root() / "a", root() / "b"))},
        {"forget", error_of(forget(root(), kA))},
    };
    for (const auto& [name, error] : cases) {
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->to_string(), expected) << name;
    }
    EXPECT_EQ(read_all(index_path(root())), R"({"version": 2, "entries": {}})");
}

TEST_F(MediaBinIndex, LockFilesArePrivateAndNamedByTheRootsDigest) {
    ASSERT_TRUE(lookup(root(), root() / "a.mov"));
    const std::string canonical = fs::canonical(root()).string();
    auto digest = test::shell_output("printf %s " + test::shell_quote(canonical) + " | sha256sum");
    ASSERT_TRUE(digest);
    const fs::path folder = *utils::runtime_dir() / "tavik-media-bin-index-locks";
    const fs::path file = folder / (digest->substr(0, 64) + ".lock");
    struct ::stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0) << file;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link planted where another project's lock file goes is not followed.
    const fs::path other = dir_.path() / "other";
    fs::create_directories(other);
    auto other_digest = test::shell_output("printf %s " + test::shell_quote(fs::canonical(other).string()) +
                                           " | sha256sum");
    fs::create_symlink(dir_.path() / "planted", folder / (other_digest->substr(0, 64) + ".lock"));
    auto refused = lookup(other, other / "a.mov");
    fs::remove(folder / (other_digest->substr(0, 64) + ".lock"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("IO error: open MediaBin index lock: "))
        << refused.error().to_string();
    EXPECT_FALSE(fs::exists(dir_.path() / "planted"));
}

// Child processes share one project's index: each renames its own media
// many times, and every name survives.
TEST_F(MediaBinIndex, TwoProcessesRenamingDifferentMediaKeepBoth) {
    constexpr int kRounds = 40;
    std::vector<pid_t> children;
    for (const char* name : {"left", "right"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kRounds && ok; ++i) {
                ok = rename(root(), root() / (std::string(name) + ".mov"), name + std::to_string(i)).has_value();
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto index = read_index(root());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->entries.at("project:left.mov").clip_name, "left" + std::to_string(kRounds - 1));
    EXPECT_EQ(index->entries.at("project:right.mov").clip_name, "right" + std::to_string(kRounds - 1));
}

// A writer killed at any moment leaves the old index or the new one, never
// a file that fails to read.
TEST_F(MediaBinIndex, AKilledWriterLeavesAWholeIndex) {
    for (int round = 0; round < 6; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i) {
                (void)rename(root(), root() / ("clip-" + std::to_string(i % 50) + ".mov"), std::string(200, 'n'));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * round));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        auto index = read_index(root());
        ASSERT_TRUE(index) << index.error().to_string();
        for (const auto& [locator, entry] : index->entries) EXPECT_EQ(entry.clip_name, std::string(200, 'n'));
    }
}

}  // namespace
}  // namespace tavik::commands::project::media_bin_index
