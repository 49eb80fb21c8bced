#pragma once
// Observing a project's media files: for each file-system location, the
// volume it lies on, its path on that volume and whether it is there now.
// The probe that asks the operating system is a parameter, so the rules can
// run against a table of facts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media_catalog/path.hpp"
#include "media_catalog/volume.hpp"

namespace tavik::media_catalog {

struct FileFacts {
    std::int64_t size_bytes = 0;
    std::int64_t mtime_unix = 0;  // whole seconds since 1970-01-01 UTC

    friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// A mount remembered on this machine (media_volume_mounts).
struct KnownMount {
    std::string portable_key;
    std::filesystem::path mount_path;
};

class Probe {
public:
    virtual ~Probe() = default;
    virtual std::optional<VolumeIdentity> identify(const std::filesystem::path& path) const = 0;
    // `identify` on the path, then on each parent up to the root.
    virtual std::optional<VolumeIdentity> identify_through_ancestors(const std::filesystem::path& path) const;
    // Only a regular file (links followed) with a time not before 1970.
    virtual std::optional<FileFacts> metadata(const std::filesystem::path& path) const = 0;
};

class OsProbe final : public Probe {
public:
    OsProbe() = default;
    explicit OsProbe(SystemTables tables) : tables_(std::move(tables)) {}
    std::optional<VolumeIdentity> identify(const std::filesystem::path& path) const override;
    std::optional<FileFacts> metadata(const std::filesystem::path& path) const override;

private:
    SystemTables tables_;
};

enum class FileState { Online, Offline, Missing, Unlinked };
// "online", "offline", "missing", "unlinked".
std::string_view text(FileState state);

struct ObservedVolume {
    std::string portable_key;
    std::optional<std::string> fs_kind;
    std::optional<std::filesystem::path> mount_path;  // none: not mounted now
    std::string kind;                                 // "system" or "external"

    friend bool operator==(const ObservedVolume&, const ObservedVolume&) = default;
};

struct ObservedFile {
    std::string media_id;
    ObservedVolume volume;
    MediaPath path;
    std::string display_name;
    std::optional<std::int64_t> size_bytes;
    std::optional<std::int64_t> mtime_unix;
    FileState state = FileState::Unlinked;

    friend bool operator==(const ObservedFile&, const ObservedFile&) = default;
};

namespace observer {

// "system" for the root or a path text shorter than 4 bytes, else
// "external".
std::string classify(const std::filesystem::path& mount_path);

// The version-5 UUID of the portable key in the URL namespace, as text.
std::string volume_id_for(std::string_view portable_key);

// One observation per (media id, locator) that can be placed on a volume,
// in input order. Relative locators, locators on no identifiable or
// remembered volume, and locators with "." or ".." below their mount point
// yield nothing; the probe's failures show as missing values, never as an
// error.
std::vector<ObservedFile> observe(const std::vector<std::pair<std::string, std::filesystem::path>>& locations,
                                  const std::vector<KnownMount>& known_mounts, const Probe& probe);

}  // namespace observer

}  // namespace tavik::media_catalog
