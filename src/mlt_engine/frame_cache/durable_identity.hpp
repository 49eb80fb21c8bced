#pragma once
// Whether a durable frame may still be served: the media files behind it
// must be exactly those that were fingerprinted. A lease keeps each file's
// identity-bearing metadata, an open handle and its canonical path, so that
// a file rewritten in place, replaced at its path, or a path that resolves
// elsewhere are all noticed.
//
//   auto snapshot = FileSnapshot::from_metadata(path, metadata);
//   if (!snapshot->unchanged().value_or(false)) …fingerprint again…

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace tavik::mlt_engine::frame_cache {

// An operating-system error, or one of this module's own with its text.
struct SnapshotError {
    std::error_code code;
    std::string message;
    friend bool operator==(const SnapshotError&, const SnapshotError&) = default;
};

template <class T>
using SnapshotResult = std::expected<T, SnapshotError>;

struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// One file's metadata as it was when the file was fingerprinted.
struct FileSnapshot {
    std::filesystem::path path;
    FileTime modified;
    std::optional<FileTime> created;  // absent when the system does not say
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;
    friend bool operator==(const FileSnapshot&, const FileSnapshot&) = default;

    // Fails with "identity input is not a regular file" for anything else.
    static SnapshotResult<FileSnapshot> from_metadata(const std::filesystem::path& path, const struct statx& metadata);
    // Reads the path's metadata anew (following links) and compares.
    SnapshotResult<bool> unchanged() const;
};

// The metadata of `path` (following links) or of an open handle.
SnapshotResult<struct statx> read_metadata(const std::filesystem::path& path);
SnapshotResult<struct statx> read_metadata(int fd);

class DurableIdentityLease {
public:
    struct PathPin {
        std::filesystem::path requested;
        std::filesystem::path canonical;
    };

    // Takes the pins, snapshots and open read handles (the i-th belonging to
    // the i-th snapshot); the handles are closed with the lease.
    DurableIdentityLease(std::vector<PathPin> pins, std::vector<FileSnapshot> snapshots, std::vector<int> open_files);
    DurableIdentityLease(const DurableIdentityLease&) = delete;
    DurableIdentityLease& operator=(const DurableIdentityLease&) = delete;
    ~DurableIdentityLease();

    // Pins, fingerprints and open handles for `paths`, as a lease on them.
    static SnapshotResult<std::shared_ptr<DurableIdentityLease>> take(const std::vector<std::filesystem::path>& paths);

    // True while every pin, snapshot and open handle still matches; false at
    // the first mismatch.
    SnapshotResult<bool> revalidate_metadata() const;

private:
    std::vector<PathPin> pins_;
    std::vector<FileSnapshot> snapshots_;
    std::vector<int> open_files_;
};

class DurableSnapshot {
public:
    DurableSnapshot(std::shared_ptr<const DurableIdentityLease> lease, std::shared_ptr<const DurableIdentityLease> second)
        : lease_(std::move(lease)), second_(std::move(second)), ordinal_(next_ordinal()) {}
    virtual ~DurableSnapshot() = default;
    DurableSnapshot(const DurableSnapshot&) = delete;
    DurableSnapshot& operator=(const DurableSnapshot&) = delete;

    // True while the first lease, and the second when there is one, still
    // revalidates: every source is the very file that was fingerprinted.
    // False without a lease, at the first mismatch and when a check fails.
    virtual bool is_current() const;

    // Process-wide and increasing: a snapshot taken later has a greater one.
    std::uint64_t ordinal() const { return ordinal_; }

protected:
    // A snapshot validated by other means than a lease.
    DurableSnapshot() : ordinal_(next_ordinal()) {}

private:
    static std::uint64_t next_ordinal();

    std::shared_ptr<const DurableIdentityLease> lease_;
    std::shared_ptr<const DurableIdentityLease> second_;
    std::uint64_t ordinal_ = 0;
};

}  // namespace tavik::mlt_engine::frame_cache
