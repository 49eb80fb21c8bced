#include "media_catalog/volume.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "utils/path_components.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::media_catalog {

namespace fs = std::filesystem;

namespace volume {

namespace {

int octal_digit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// The kernel writes space, tab, newline and backslash in mount fields as
// \ooo.
std::string decode_octal(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal_digit(field[i + 1]) >= 0 &&
            octal_digit(field[i + 2]) >= 0 && octal_digit(field[i + 3]) >= 0) {
            const int value =
                octal_digit(field[i + 1]) * 64 + octal_digit(field[i + 2]) * 8 + octal_digit(field[i + 3]);
            if (value < 256) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// udev writes unsafe bytes of link names as \xHH.
std::string decode_udev(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex_digit(name[i + 2]) >= 0 &&
            hex_digit(name[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(name[i + 2]) * 16 + hex_digit(name[i + 3])));
            i += 3;
            continue;
        }
        out.push_back(name[i]);
    }
    return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto end = std::min(line.find(' ', at), line.size());
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

bool parse_unsigned(std::string_view text, unsigned& out) {
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// The mount table is the kernel's and small; the bound only keeps a broken
// source from growing without end.
constexpr std::size_t max_table_bytes = 16u << 20;

std::optional<std::string> read_table(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > max_table_bytes) return std::nullopt;
    }
    return text;
}

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// The device numbers a mount may be known by: the one the table shows and,
// for a source that is a block device node, that node's (btrfs and some
// device-mapper mounts show an anonymous number in the table).
std::vector<dev_t> devices_of(const MountEntry& entry) {
    std::vector<dev_t> out{makedev(entry.major, entry.minor)};
    if (!entry.source.empty() && entry.source.front() == '/' && entry.source.find('\0') == std::string::npos) {
        struct stat node {};
        if (::stat(entry.source.c_str(), &node) == 0 && S_ISBLK(node.st_mode)) out.push_back(node.st_rdev);
    }
    return out;
}

// Names of the links in `dir` that lead to a block device among `devices`,
// in byte order.
std::vector<std::string> links_to(const fs::path& dir, const std::vector<dev_t>& devices) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return names;
    for (const auto& entry : it) {
        struct stat node {};
        if (::stat(entry.path().c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) continue;
        if (std::ranges::find(devices, node.st_rdev) == devices.end()) continue;
        names.push_back(entry.path().filename().native());
    }
    std::ranges::sort(names);
    return names;
}

// A tag ("UUID", "LABEL") of the file system on the mount's source, read
// from its superblock by libblkid: for machines without udev's links (a
// container, a minimal system) and devices udev has not named. The device
// is only opened for reading, and only when it is a block device or an
// image file; a device this user may not read gives nothing.
std::optional<std::string> superblock_tag(const MountEntry& entry, const char* tag) {
    const std::string& source = entry.source;
    if (source.empty() || source.front() != '/' || source.find('\0') != std::string::npos) return std::nullopt;
    struct stat node {};
    if (::stat(source.c_str(), &node) != 0 || !(S_ISBLK(node.st_mode) || S_ISREG(node.st_mode))) {
        return std::nullopt;
    }
    blkid_probe probe = blkid_new_probe_from_filename(source.c_str());
    if (probe == nullptr) return std::nullopt;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    std::optional<std::string> value;
    const char* data = nullptr;
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, tag, &data, nullptr) == 0 &&
        data != nullptr) {
        value = std::string(data);
    }
    blkid_free_probe(probe);
    return value;
}

// The portable key a UUID text gives: file systems without a UUID (FAT
// and NTFS serial numbers) and the nil UUID are not portable keys.
std::optional<std::string> portable_key_of(std::string_view text) {
    auto uuid = utils::Uuid::parse(text);
    if (!uuid || uuid->is_nil()) return std::nullopt;
    return uuid->to_string();
}

std::optional<std::vector<MountEntry>> read_mounts(const SystemTables& tables) {
    auto text = read_table(tables.mountinfo);
    if (!text) return std::nullopt;
    return parse_mountinfo(*text);
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        const auto fields = split_spaces(text.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root mount-point options [optional…] - type source super-options
        const auto dash = std::find(fields.begin() + std::min<std::size_t>(fields.size(), 6), fields.end(), "-");
        if (fields.size() < 6 || dash == fields.end() || std::distance(dash, fields.end()) < 3) continue;
        const auto colon = fields[2].find(':');
        MountEntry entry;
        if (colon == std::string_view::npos || !parse_unsigned(fields[2].substr(0, colon), entry.major) ||
            !parse_unsigned(fields[2].substr(colon + 1), entry.minor)) {
            continue;
        }
        entry.mount_point = decode_octal(fields[4]);
        entry.fs_type = decode_octal(*(dash + 1));
        entry.source = decode_octal(*(dash + 2));
        out.push_back(std::move(entry));
    }
    return out;
}

namespace imp {

std::optional<VolumeIdentity> identify(const fs::path& path, const SystemTables& tables) {
    if (has_nul(path)) return std::nullopt;
    std::error_code ec;
    const auto resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    auto mounts = read_mounts(tables);
    if (!mounts) return std::nullopt;
    // The innermost mount wins; of two at one point the later one, which
    // hides the earlier.
    const MountEntry* holder = nullptr;
    std::string rest;
    for (const auto& entry : *mounts) {
        if (!utils::strip_path_prefix(resolved.native(), entry.mount_point, rest)) continue;
        if (holder == nullptr || entry.mount_point.size() >= holder->mount_point.size()) holder = &entry;
    }
    if (holder == nullptr) return std::nullopt;
    std::optional<std::string> key;
    for (const auto& name : links_to(tables.by_uuid, devices_of(*holder))) {
        if ((key = portable_key_of(decode_udev(name)))) break;
    }
    if (!key) {
        if (auto uuid = superblock_tag(*holder, "UUID")) key = portable_key_of(*uuid);
    }
    if (!key) return std::nullopt;
    VolumeIdentity identity{*key, fs::path(holder->mount_point), std::nullopt};
    if (!holder->fs_type.empty() && utils::lossy_utf8(holder->fs_type) == holder->fs_type) {
        identity.fs_kind = holder->fs_type;
    }
    return identity;
}

std::optional<std::string> volume_name(const fs::path& mount_path, const SystemTables& tables) {
    if (has_nul(mount_path)) return std::nullopt;
    auto mounts = read_mounts(tables);
    if (!mounts) return std::nullopt;
    const MountEntry* mount = nullptr;
    for (const auto& entry : *mounts) {
        if (utils::same_path_components(entry.mount_point, mount_path.native())) mount = &entry;
    }
    if (mount == nullptr) return std::nullopt;
    auto names = links_to(tables.by_label, devices_of(*mount));
    if (!names.empty()) return utils::lossy_utf8(decode_udev(names.front()));
    auto label = superblock_tag(*mount, "LABEL");
    if (!label) return std::nullopt;
    return utils::lossy_utf8(*label);
}

}  // namespace imp

std::string display_label(const fs::path& mount_path, const SystemTables& tables) {
    std::string last;
    for (const auto& part : mount_path) {
        if (part.empty() || part == "." || part.has_root_directory()) continue;
        last = part.native();
    }
    if (!last.empty()) return utils::lossy_utf8(last);
    if (auto name = imp::volume_name(mount_path, tables); name && !utils::trim_unicode_space(*name).empty()) {
        return *name;
    }
    return utils::lossy_utf8(mount_path.native());
}

}  // namespace volume

}  // namespace tavik::media_catalog
