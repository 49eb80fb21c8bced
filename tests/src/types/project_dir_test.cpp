// Project folder records: the written entry tree, import record files on
// disk, modification times, the scan order against Python's str.lower() and
// the entries made from reference records.

#include "types/project_dir.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/shell_command.hpp"
#include "temp_tree.hpp"
#include "types/import_record_files.hpp"

namespace tavik::types {
namespace {

const utils::Uuid kId = *utils::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c0");
const utils::Uuid kId2 = *utils::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c1");

MediaEntry entry(std::string name, MediaEntryKind kind) {
    MediaEntry e;
    e.name = std::move(name);
    e.path = "/p/" + e.name;
    e.kind = kind;
    return e;
}

std::vector<std::string> names(const std::vector<MediaEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(ScanOrder, FoldersFirstThenLowerCasedBytesStably) {
    std::vector<MediaEntry> entries{
        entry("beta.MOV", MediaEntryKind::File), entry("alpha.mov", MediaEntryKind::File),
        entry("Beta.mov", MediaEntryKind::Symlink), entry("Zeta", MediaEntryKind::Directory),
        entry("\xc3\x89t\xc3\xa9.mov", MediaEntryKind::File), entry("zed", MediaEntryKind::File),
    };
    sort_entries(entries);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"Zeta", "alpha.mov", "beta.MOV", "Beta.mov",
                                                        "zed", "\xc3\x89t\xc3\xa9.mov"}));
}

TEST(ScanOrder, LowerCaseMatchesPython) {
    const std::string samples[] = {"\xc3\x89t\xc3\xa9", "\xce\x9f\xce\x94\xce\x9f\xce\xa3",  // ΟΔΟΣ
                                   "\xc4\xb0stanbul", "STRASSE", "\xe1\xba\x9e", "Ǆ", "ΣΑΣ x"};
    std::string command = "python3 -c 'import sys; sys.stdout.write(\"\\n\".join(a.lower() for a in sys.argv[1:]))'";
    std::string expected_lines;
    for (const std::string& s : samples) {
        command += " " + test::shell_quote(s);
        expected_lines += (expected_lines.empty() ? "" : "\n") + lower_case_name(s);
    }
    const auto py = test::shell_output(command);
    ASSERT_TRUE(py);
    EXPECT_EQ(expected_lines, *py);
}

TEST(ModifiedTime, EpochOutsideTheRange) {
    EXPECT_EQ(modified_or_epoch(-1, 500'000'000), json::UtcDateTime{});
    EXPECT_EQ(modified_or_epoch(std::numeric_limits<std::int64_t>::max() / 1000, 0), json::UtcDateTime{});
    EXPECT_EQ(modified_or_epoch(1'714'558'830, 500'000'000),
              json::UtcDateTime{std::chrono::milliseconds{1'714'558'830'500}});

    testing::TempTree t;
    const auto old = t.file("old.mov");
    ASSERT_TRUE(test::shell_output("touch -d '1960-01-01 00:00:00 UTC' " + test::shell_quote(old.native())));
    struct ::stat st {};
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    ASSERT_LT(st.st_mtim.tv_sec, 0);
    EXPECT_EQ(metadata_modified_or_epoch(st), json::UtcDateTime{});
}

TEST(MediaEntry, WrittenWithAllKeysAndRefusedForUnstorablePaths) {
    MediaEntry root = entry("", MediaEntryKind::Directory);
    root.path = "/p";
    root.is_in_project_root = true;
    root.children.emplace().push_back(entry("a.mov", MediaEntryKind::File));
    root.children->back().modified = json::UtcDateTime{std::chrono::milliseconds{500}};
    root.children->back().media_id = kId;
    EXPECT_EQ(*json::to_text(root),
              R"({"path":"/p","relative_path":"","name":"","media_id":null,"clip_name":null,)"
              R"("kind":"directory","is_in_project_root":true,"symlink_target":null,)"
              R"("original_path":null,"missing":false,"size":0,"modified":"1970-01-01T00:00:00Z",)"
              R"("children":[{"path":"/p/a.mov","relative_path":"","name":"a.mov",)"
              R"("media_id":"67e55044-10b1-426f-9247-bb680e5fe0c0","clip_name":null,"kind":"file",)"
              R"("is_in_project_root":false,"symlink_target":null,"original_path":null,)"
              R"("missing":false,"size":0,"modified":"1970-01-01T00:00:00.500Z","children":null}]})");

    root.children->back().symlink_target = "../\xff";
    EXPECT_EQ(json::to_text(root).error().to_string(),
              "cannot write project folder entry: `symlink_target` is not valid UTF-8: ../\xef\xbf\xbd");
    EXPECT_EQ(json::to_text(ProjectFilesEvent{{"a.mov"}, ProjectFilesChangeKind::Removed}).value(),
              R"({"paths":["a.mov"],"kind":"removed"})");
}

TEST(ImportRecords, FilesAreWrittenPrettyAndUnreadableOnesSkipped) {
    testing::TempTree t;
    const ImportRecord link{kId, ImportMode::Link, json::UtcDateTime{std::chrono::seconds{1}},
                            "/src/a.mov", "media/a.mov", std::nullopt};
    ASSERT_TRUE(runtime::block_on(write_import_record(t.root(), link)));
    const auto path = import_record_path(t.root(), kId);
    EXPECT_EQ(path, t / ".tavik/assets-meta/67e55044-10b1-426f-9247-bb680e5fe0c0.json");
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written,
              "{\n  \"media_id\": \"67e55044-10b1-426f-9247-bb680e5fe0c0\",\n  \"mode\": \"link\",\n"
              "  \"imported_at\": \"1970-01-01T00:00:01Z\",\n  \"original_path\": \"/src/a.mov\",\n"
              "  \"project_relative_path\": \"media/a.mov\",\n  \"source_volume\": null\n}");

    t.file(".tavik/assets-meta/other.JSON", written);
    t.file(".tavik/assets-meta/capital.json",
           R"({"media_id":"67e55044-10b1-426f-9247-bb680e5fe0c1","mode":"Link",)"
           R"("imported_at":"1970-01-01T00:00:01Z","original_path":"/a"})");
    t.file(".tavik/assets-meta/two.json", written + "{}");
    t.file(".tavik/assets-meta/huge.json", std::string(kImportRecordMaxBytes + 1, ' '));
    t.dir(".tavik/assets-meta/folder.json");
    t.file(".tavik/assets-meta/ref.json",
           R"({"media_id":"67e55044-10b1-426f-9247-bb680e5fe0c1","mode":"reference",)"
           R"("imported_at":"1970-01-01T00:00:01+01:00","original_path":"/a"})");
    auto records = read_import_records(t.root());
    std::ranges::sort(records, {}, &ImportRecord::media_id);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], link);
    EXPECT_EQ(records[1].mode, ImportMode::Reference);
    EXPECT_EQ(records[1].source_volume, std::nullopt);
    EXPECT_EQ(records[1].imported_at, json::UtcDateTime{std::chrono::seconds{1 - 3600}});
    EXPECT_TRUE(read_import_records(t / "nowhere").empty());

    ImportRecord bad = link;
    bad.original_path = "/src/\xff.mov";
    EXPECT_FALSE(runtime::block_on(write_import_record(t.root(), bad)));
}

TEST(ImportRecords, ReferenceEntries) {
    testing::TempTree t;
    const auto present = t.file("media/clip.mov", "12345");
    const auto stamp = json::UtcDateTime{};
    const std::vector<ImportRecord> records{
        {kId, ImportMode::Reference, stamp, present.native(), std::nullopt, std::nullopt},
        {kId2, ImportMode::Link, stamp, present.native(), "clip.mov", std::nullopt},
        {kId2, ImportMode::Copy, stamp, present.native(), std::nullopt, std::nullopt},
        {kId2, ImportMode::Reference, stamp, (t / "gone/\xff.mov").native(), std::nullopt,
         std::nullopt},
    };
    const auto entries = reference_entries(records);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "clip.mov");
    EXPECT_EQ(entries[0].relative_path, "clip.mov");
    EXPECT_EQ(entries[0].original_path, present.native());
    EXPECT_EQ(entries[0].media_id, kId);
    EXPECT_FALSE(entries[0].missing);
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_GT(entries[0].modified, json::UtcDateTime{});
    EXPECT_FALSE(entries[0].is_in_project_root);
    EXPECT_EQ(entries[1].name, "\xef\xbf\xbd.mov");
    EXPECT_TRUE(entries[1].missing);
    EXPECT_EQ(entries[1].size, 0u);
    EXPECT_EQ(entries[1].modified, json::UtcDateTime{});
}

}  // namespace
}  // namespace tavik::types
