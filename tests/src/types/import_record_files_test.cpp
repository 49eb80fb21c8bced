// The blocking import record writer: the same bytes as the asynchronous
// one, replacement of an older record, and its errors.

#include "types/import_record_files.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::types {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ImportRecordBlockingWrite, WritesWhatTheAsyncWriterWritesAndReplaces) {
    test::ScratchDir scratch("import-record-blocking");
    const fs::path a = scratch.path() / "a";
    const fs::path b = scratch.path() / "b";
    ImportRecord record{utils::Uuid::v4(), ImportMode::Link, json::UtcDateTime{std::chrono::milliseconds{1500}},
                        "/src/a.mov", "a.mov", std::nullopt};
    ASSERT_TRUE(write_import_record_blocking(a, record));
    ASSERT_TRUE(runtime::block_on(write_import_record(b, record)));
    EXPECT_EQ(read_all(import_record_path(a, record.media_id)), read_all(import_record_path(b, record.media_id)));

    record.project_relative_path = "b.mov";
    ASSERT_TRUE(write_import_record_blocking(a, record));
    EXPECT_EQ(read_import_record_file(import_record_path(a, record.media_id)).value(), record);
    // Only the record is in the folder: the temporary was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(import_records_folder(a)), fs::directory_iterator()), 1);
}

TEST(ImportRecordBlockingWrite, ErrorsAreIoAndSerialization) {
    test::ScratchDir scratch("import-record-blocking-errors");
    const fs::path file_root = scratch.path() / "file";
    std::ofstream(file_root) << "not a folder";
    const ImportRecord record{utils::Uuid::v4(), ImportMode::Link, json::UtcDateTime{}, "/src/a.mov", "a.mov",
                              std::nullopt};
    auto blocked = write_import_record_blocking(file_root, record);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code(), "Io");

    ImportRecord bad = record;
    bad.original_path = "/src/\xff.mov";
    auto unwritable = write_import_record_blocking(scratch.path() / "root", bad);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().code(), "Serialization");
}

}  // namespace
}  // namespace tavik::types
