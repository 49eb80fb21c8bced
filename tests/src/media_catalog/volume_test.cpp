// Volumes as the operating system reports them: the mount table, udev's
// device links, labels, and the probe that asks them.

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "media_catalog/observer.hpp"
#include "media_catalog/volume.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace tavik::media_catalog {
namespace {

namespace fs = std::filesystem;

TEST(MediaCatalogVolume, ParsesMountinfo) {
    const auto entries = volume::parse_mountinfo(
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        // Optional fields before the separator; escaped space and backslash.
        "40 28 8:17 / /media/u/My\\040Drive rw,nosuid shared:7 master:2 - exfat /dev/sdb1 rw,uid=1000\n"
        "41 28 0:45 / /mnt/a\\134b rw - fuse.sshfs host:/x rw\n"
        "garbage line\n"
        "42 28 x:1 / /bad rw - ext4 /dev/sdc rw\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (volume::MountEntry{254, 0, "/", "ext4", "/dev/vda"}));
    EXPECT_EQ(entries[1], (volume::MountEntry{8, 17, "/media/u/My Drive", "exfat", "/dev/sdb1"}));
    EXPECT_EQ(entries[2], (volume::MountEntry{0, 45, "/mnt/a\\b", "fuse.sshfs", "host:/x"}));
}

TEST(MediaCatalogVolume, DisplayLabelOfAMountPath) {
    // No volume links at all: the root falls back to its own text.
    const SystemTables none{"/nonexistent/mountinfo", "/nonexistent/by-uuid", "/nonexistent/by-label"};
    EXPECT_EQ(volume::display_label("/media/u/Drive", none), "Drive");
    EXPECT_EQ(volume::display_label("/media/u/Drive/", none), "Drive");
    EXPECT_EQ(volume::display_label("/media/u/Dr\xFF", none), "Dr\xEF\xBF\xBD");
    EXPECT_EQ(volume::display_label("/", none), "/");
}

// The block device node behind the mount that holds `path`, when this
// machine has one: a fixture's links can then point at it.
std::optional<std::pair<fs::path, volume::MountEntry>> block_device_for(const fs::path& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto target = tavik::test::shell_output("findmnt -n -o TARGET --target " + tavik::test::shell_quote(path.string()));
    if (!target) return std::nullopt;
    const auto mount = std::string(utils::trim_ascii_space(*target));
    std::optional<volume::MountEntry> holder;
    for (const auto& e : volume::parse_mountinfo(text)) {
        if (e.mount_point == mount) holder = e;
    }
    if (!holder || holder->source.empty() || holder->source[0] != '/') return std::nullopt;
    struct stat node {};
    if (::stat(holder->source.c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) return std::nullopt;
    return std::pair{fs::path(holder->source), *holder};
}

class MediaCatalogOsProbe : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = scratch_.path() / "clip.mov";
        std::ofstream(file_) << "twelve bytes";
    }
    tavik::test::ScratchDir scratch_{"media-volume"};
    fs::path file_;
};

TEST_F(MediaCatalogOsProbe, IdentifiesThroughFixtureLinks) {
    const auto device = block_device_for(scratch_.path());
    if (!device) GTEST_SKIP() << "the scratch folder's mount has no block device node";
    const auto links = scratch_.path() / "links";
    fs::create_directories(links / "by-uuid");
    fs::create_directories(links / "by-label");
    const SystemTables tables{"/proc/self/mountinfo", links / "by-uuid", links / "by-label"};
    const OsProbe probe(tables);

    // No UUID link yet; then FAT's serial and the nil UUID, which are not
    // portable keys.
    EXPECT_FALSE(probe.identify(file_));
    fs::create_symlink(device->first, links / "by-uuid" / "ABCD-1234");
    fs::create_symlink(device->first, links / "by-uuid" / "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(probe.identify(file_));

    fs::create_symlink(device->first, links / "by-uuid" / "3F2A0C11-9B7E-4D5A-8C6B-1E2F3A4B5C6D");
    fs::create_symlink(device->first, links / "by-label" / "My\\x20Disk");
    const auto identity = probe.identify(file_);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->portable_key, "3f2a0c11-9b7e-4d5a-8c6b-1e2f3a4b5c6d");
    EXPECT_EQ(identity->mount_path, fs::path(device->second.mount_point));
    EXPECT_EQ(identity->fs_kind, device->second.fs_type);
    // A file that is not there is placed through its folder.
    EXPECT_FALSE(probe.identify(scratch_.path() / "gone.mov"));
    EXPECT_EQ(probe.identify_through_ancestors(scratch_.path() / "gone" / "x.mov"), identity);
    EXPECT_EQ(volume::imp::volume_name(identity->mount_path, tables), "My Disk");
    if (identity->mount_path == "/") {
        EXPECT_EQ(volume::display_label("/", tables), "My Disk");
    }
}

TEST_F(MediaCatalogOsProbe, AgreesWithFindmntWhereVolumesHaveUuids) {
    const auto answer =
        tavik::test::shell_output("findmnt -n -o UUID,TARGET,FSTYPE --target " + tavik::test::shell_quote(file_.string()));
    ASSERT_TRUE(answer) << "findmnt did not run";
    std::istringstream fields(*answer);
    std::string uuid, target, type;
    fields >> uuid >> target >> type;
    if (!utils::Uuid::parse(uuid)) GTEST_SKIP() << "this machine's volume has no UUID: " << *answer;
    const auto identity = OsProbe().identify(file_);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->portable_key, utils::Uuid::parse(uuid)->to_string());
    EXPECT_EQ(identity->mount_path, fs::path(target));
    EXPECT_EQ(identity->fs_kind, type);
}

// Without udev's links, the mount's source is read by libblkid: a
// file-system image made by mke2fs stands in for the device, named in a
// fixture mount table; blkid(8) is the oracle.
TEST_F(MediaCatalogOsProbe, SuperblockNamesAVolumeWithoutLinks) {
    const fs::path image = scratch_.path() / "drive.img";
    const fs::path mount = scratch_.path() / "media" / "Drive";
    fs::create_directories(mount / "Clips");
    std::ofstream(mount / "Clips" / "b.mov") << "b";
    ASSERT_TRUE(tavik::test::shell_output("truncate -s 4M " + tavik::test::shell_quote(image.string()) +
                                          " && mke2fs -q -F -t ext4 -U 6A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D -L "
                                          "'Field Disk' " + tavik::test::shell_quote(image.string())));
    const auto uuid = tavik::test::shell_output("blkid -s UUID -o value " + tavik::test::shell_quote(image.string()));
    const auto label = tavik::test::shell_output("blkid -s LABEL -o value " + tavik::test::shell_quote(image.string()));
    ASSERT_TRUE(uuid && label);

    const fs::path table = scratch_.path() / "mountinfo";
    const std::string resolved = fs::canonical(mount).string();
    std::ofstream(table) << "1 0 254:0 / / rw - ext4 /nonexistent/vda rw\n"
                         << "2 1 7:0 / " << resolved << " rw - ext4 " << image.string() << " rw\n";
    const SystemTables tables{table, scratch_.path() / "no-links", scratch_.path() / "no-links"};
    const auto identity = OsProbe(tables).identify(mount / "Clips" / "b.mov");
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->portable_key + "\n", *uuid);
    EXPECT_EQ(identity->portable_key, "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(identity->mount_path, fs::path(resolved));
    EXPECT_EQ(identity->fs_kind, "ext4");
    EXPECT_EQ(volume::imp::volume_name(resolved, tables).value_or("") + "\n", *label);
    // The root's source is no device here: no identity, never an error.
    EXPECT_FALSE(OsProbe(tables).identify(scratch_.path() / "drive.img.absent"));
    EXPECT_FALSE(OsProbe(tables).identify("/"));

    // An image without a file system has no UUID to give.
    ASSERT_TRUE(tavik::test::shell_output("truncate -s 1M " + tavik::test::shell_quote(image.string()) + " && dd if=/dev/zero of=" +
                                          tavik::test::shell_quote(image.string()) + " bs=1M count=1 status=none"));
    EXPECT_FALSE(OsProbe(tables).identify(mount / "Clips" / "b.mov"));
}

TEST_F(MediaCatalogOsProbe, MetadataOfRegularFilesOnly) {
    const OsProbe probe;
    const auto facts = probe.metadata(file_);
    ASSERT_TRUE(facts);
    const auto oracle = tavik::test::shell_output("stat -c '%s %Y' " + tavik::test::shell_quote(file_.string()));
    ASSERT_TRUE(oracle);
    EXPECT_EQ(std::to_string(facts->size_bytes) + " " + std::to_string(facts->mtime_unix),
              utils::trim_ascii_space(*oracle));
    fs::create_symlink(file_, scratch_.path() / "link.mov");
    EXPECT_EQ(probe.metadata(scratch_.path() / "link.mov"), facts);
    EXPECT_FALSE(probe.metadata(scratch_.path()));
    EXPECT_FALSE(probe.metadata(scratch_.path() / "gone.mov"));
    EXPECT_FALSE(probe.metadata(fs::path(std::string("/tmp/a\0b", 8))));
}

}  // namespace
}  // namespace tavik::media_catalog
