// The installation's device id: read trimmed, made once when missing or
// blank, never persisted without a credential folder.

#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "server/collab.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::server::collab {
namespace {

namespace fs = std::filesystem;

TEST(DeviceIdentity, ReadsTrimmedOrMakesOneAndKeepsIt) {
    test::ScratchDir scratch("device-id");
    const fs::path file = scratch.path() / "device_id";
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

    const std::string made = load_or_create_device_id(file);
    EXPECT_TRUE(std::regex_match(made, uuid_v4)) << made;
    EXPECT_EQ(test::read_text(file), made) << "written without a newline";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(load_or_create_device_id(file), made) << "the next run reads the same";

    test::write_text(file, "kept-id\n");
    EXPECT_EQ(load_or_create_device_id(file), "kept-id");
    EXPECT_EQ(test::read_text(file), "kept-id\n") << "not rewritten";

    test::write_text(file, " \n");
    const std::string replaced = load_or_create_device_id(file);
    EXPECT_TRUE(std::regex_match(replaced, uuid_v4));
    EXPECT_EQ(test::read_text(file), replaced);

    EXPECT_EQ(load_or_create_device_id(std::nullopt), "local-device");
    const fs::path nowhere = scratch.path() / "missing-folder" / "device_id";
    EXPECT_TRUE(std::regex_match(load_or_create_device_id(nowhere), uuid_v4)) << "used for the run anyway";
    EXPECT_FALSE(fs::exists(nowhere.parent_path())) << "the folder is not made here";
}

}  // namespace
}  // namespace tavik::server::collab
