// Device-waiting files: a missing file is the empty record, writing the
// empty record removes the file, unreadable content and failed writes are
// reported with their labels and leave the old file as it was.

#include "persistence/device_waiting_file.hpp"

#include <gtest/gtest.h>

#include "src/commands/project/project_window_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::device_waiting_file {
namespace {

namespace fs = std::filesystem;
using project::window_testing::read_file;
using project::window_testing::write_file;

struct Waiting {
    std::vector<std::string> edits;
    friend bool operator==(const Waiting&, const Waiting&) = default;
};

}  // namespace
}  // namespace tavik::commands::device_waiting_file

template <>
struct tavik::json::Codec<tavik::commands::device_waiting_file::Waiting>
    : tavik::json::Record<tavik::commands::device_waiting_file::Waiting, "Waiting"> {
    using E = tavik::commands::device_waiting_file::Waiting;
    static constexpr auto fields = std::tuple{field<"edits">(&E::edits)};
};

namespace tavik::commands::device_waiting_file {
namespace {

constexpr const char* kLabel = "waiting Team Production edits";

TEST(DeviceWaitingFile, EmptyMeansNoFile) {
    test::ScratchDir scratch("device-waiting");
    const fs::path file = scratch.path() / "project-sync-team-production-p1.json";
    const std::lock_guard held(LOCK);
    EXPECT_EQ(read<Waiting>(file, kLabel), Waiting{});
    ASSERT_TRUE(write(file, Waiting{}, true, kLabel));
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(write(file, Waiting{{"a", "b"}}, false, kLabel));
    EXPECT_EQ(read_file(file), R"({"edits":["a","b"]})");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read<Waiting>(file, kLabel), (Waiting{{"a", "b"}}));
    EXPECT_FALSE(fs::exists(temporary_for(file)));
    EXPECT_EQ(temporary_for(file).filename(), "project-sync-team-production-p1.json.tmp");

    // A leftover temporary of an interrupted write is overwritten.
    write_file(temporary_for(file), "half a reco");
    ASSERT_TRUE(write(file, Waiting{{"c"}}, false, kLabel));
    EXPECT_EQ(read<Waiting>(file, kLabel), (Waiting{{"c"}}));
    ASSERT_TRUE(write(file, Waiting{}, true, kLabel));
    EXPECT_FALSE(fs::exists(file));
}

TEST(DeviceWaitingFile, FailuresCarryTheLabelAndKeepTheOldFile) {
    test::ScratchDir scratch("device-waiting-fail");
    const fs::path file = scratch.path() / "x.json";
    const std::lock_guard held(LOCK);
    for (const char* content : {"null", "{\"edits\":[\"a\"", " {\"edits\":[]} x"}) {
        write_file(file, content);
        const auto got = read<Waiting>(file, kLabel);
        ASSERT_FALSE(got) << content;
        EXPECT_TRUE(got.error().starts_with("unreadable waiting Team Production edits: ")) << got.error();
        EXPECT_EQ(read_file(file), content);
    }
    write_file(file, R"( {"edits":["kept"]} )");
    EXPECT_EQ(read<Waiting>(file, kLabel), (Waiting{{"kept"}}));

    // The temporary cannot be made: the write fails and the file stays.
    fs::create_directories(temporary_for(file));
    const auto failed = write(file, Waiting{{"new"}}, false, kLabel);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "could not keep waiting Team Production edits: Is a directory (os error 21)");
    EXPECT_EQ(read<Waiting>(file, kLabel), (Waiting{{"kept"}}));

    // Reading a folder, and removing one, fail with the system's text.
    EXPECT_EQ(read<Waiting>(scratch.path(), kLabel).error(),
              "could not read waiting Team Production edits: Is a directory (os error 21)");
    EXPECT_EQ(write(temporary_for(file), Waiting{}, true, kLabel).error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tavik::commands::device_waiting_file
