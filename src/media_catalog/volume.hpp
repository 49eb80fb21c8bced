#pragma once
// Which volume holds a path, as the operating system knows it: its UUID (the
// portable key, which survives carrying the drive to another machine or
// mounting it elsewhere), its mount point and its file-system type. Read
// from the mount table and udev's device links, else from the file system's
// superblock (libblkid); nothing is ever written to the volume.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::media_catalog {

struct VolumeIdentity {
    std::string portable_key;  // hyphenated lower-case UUID
    std::filesystem::path mount_path;
    std::optional<std::string> fs_kind;  // absent when empty or not UTF-8

    friend bool operator==(const VolumeIdentity&, const VolumeIdentity&) = default;
};

// Where the mount table and the device links are read from; tests point
// these at fixtures.
struct SystemTables {
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path by_uuid = "/dev/disk/by-uuid";
    std::filesystem::path by_label = "/dev/disk/by-label";
};

namespace volume {

// One line of a mountinfo table, escapes (\040 …) decoded.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mount_point;
    std::string fs_type;
    std::string source;

    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// Lines that do not have the table's form are left out.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

namespace imp {

// The volume holding `path` (which must exist): the mount whose point is the
// longest leading part of the resolved path, named by the UUID of its block
// device (udev's link, else the superblock of the mount's source). None when the path cannot be examined, the mount has no block
// device with a UUID, or the UUID is all zeros.
std::optional<VolumeIdentity> identify(const std::filesystem::path& path, const SystemTables& tables = {});

// The file-system label of the volume mounted at `mount_path`.
std::optional<std::string> volume_name(const std::filesystem::path& mount_path, const SystemTables& tables = {});

}  // namespace imp

// The mount path's last component; for the root, the volume's own name when
// it is not blank; otherwise the mount path itself. Invalid UTF-8 is
// replaced.
std::string display_label(const std::filesystem::path& mount_path, const SystemTables& tables = {});

}  // namespace volume

}  // namespace tavik::media_catalog
