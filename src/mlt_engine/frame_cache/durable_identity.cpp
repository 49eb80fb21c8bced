#include "mlt_engine/frame_cache/durable_identity.hpp"

#include <atomic>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tavik::mlt_engine::frame_cache {

namespace {

SnapshotError os_error(int code) { return {std::error_code(code, std::generic_category()), std::strerror(code)}; }

// Equal in every field the identity rests on.
bool same_identity(const FileSnapshot& a, const FileSnapshot& b) {
    return a.size == b.size && a.modified == b.modified && a.path == b.path && a.created == b.created &&
           a.device == b.device && a.inode == b.inode && a.changed_seconds == b.changed_seconds &&
           a.changed_nanoseconds == b.changed_nanoseconds;
}

}  // namespace

SnapshotResult<struct statx> read_metadata(const std::filesystem::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        return std::unexpected(os_error(errno));
    }
    return st;
}

SnapshotResult<struct statx> read_metadata(int fd) {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        return std::unexpected(os_error(errno));
    }
    return st;
}

SnapshotResult<FileSnapshot> FileSnapshot::from_metadata(const std::filesystem::path& path,
                                                         const struct statx& st) {
    if ((st.stx_mask & STATX_TYPE) == 0 || !S_ISREG(st.stx_mode)) {
        return std::unexpected(SnapshotError{std::make_error_code(std::errc::invalid_argument),
                                             "identity input is not a regular file"});
    }
    if ((st.stx_mask & STATX_MTIME) == 0) {
        return std::unexpected(SnapshotError{std::make_error_code(std::errc::not_supported),
                                             "modification time is not available"});
    }
    FileSnapshot out;
    out.path = path;
    out.modified = {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
    if ((st.stx_mask & STATX_BTIME) != 0) out.created = FileTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
    out.size = st.stx_size;
    out.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    out.inode = st.stx_ino;
    out.changed_seconds = st.stx_ctime.tv_sec;
    out.changed_nanoseconds = st.stx_ctime.tv_nsec;
    return out;
}

SnapshotResult<bool> FileSnapshot::unchanged() const {
    auto metadata = read_metadata(path);
    if (!metadata) return std::unexpected(metadata.error());
    auto now = from_metadata(path, *metadata);
    if (!now) return std::unexpected(now.error());
    return same_identity(*this, *now);
}

DurableIdentityLease::DurableIdentityLease(std::vector<PathPin> pins, std::vector<FileSnapshot> snapshots,
                                           std::vector<int> open_files)
    : pins_(std::move(pins)), snapshots_(std::move(snapshots)), open_files_(std::move(open_files)) {}

DurableIdentityLease::~DurableIdentityLease() {
    for (const int fd : open_files_) {
        if (fd >= 0) ::close(fd);
    }
}

SnapshotResult<std::shared_ptr<DurableIdentityLease>> DurableIdentityLease::take(
    const std::vector<std::filesystem::path>& paths) {
    std::vector<PathPin> pins;
    std::vector<FileSnapshot> snapshots;
    std::vector<int> files;
    const auto close_all = [&] {
        for (const int fd : files) ::close(fd);
    };
    for (const auto& path : paths) {
        std::error_code ec;
        auto canonical = std::filesystem::canonical(path, ec);
        if (ec) {
            close_all();
            return std::unexpected(SnapshotError{ec, ec.message()});
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            close_all();
            return std::unexpected(os_error(error));
        }
        files.push_back(fd);
        auto metadata = read_metadata(path);
        auto snapshot = metadata ? FileSnapshot::from_metadata(path, *metadata)
                                 : SnapshotResult<FileSnapshot>(std::unexpected(metadata.error()));
        if (!snapshot) {
            close_all();
            return std::unexpected(snapshot.error());
        }
        pins.push_back({path, std::move(canonical)});
        snapshots.push_back(std::move(*snapshot));
    }
    return std::make_shared<DurableIdentityLease>(std::move(pins), std::move(snapshots), std::move(files));
}

SnapshotResult<bool> DurableIdentityLease::revalidate_metadata() const {
    for (const PathPin& pin : pins_) {
        std::error_code ec;
        const auto canonical = std::filesystem::canonical(pin.requested, ec);
        if (ec) return std::unexpected(SnapshotError{ec, ec.message()});
        if (canonical != pin.canonical) return false;
    }
    for (const FileSnapshot& snapshot : snapshots_) {
        auto same = snapshot.unchanged();
        if (!same) return std::unexpected(same.error());
        if (!*same) return false;
    }
    const std::size_t pairs = std::min(open_files_.size(), snapshots_.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        auto metadata = read_metadata(open_files_[i]);
        if (!metadata) return std::unexpected(metadata.error());
        auto now = FileSnapshot::from_metadata(snapshots_[i].path, *metadata);
        if (!now) return std::unexpected(now.error());
        if (!same_identity(snapshots_[i], *now)) return false;
    }
    return true;
}

std::uint64_t DurableSnapshot::next_ordinal() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool DurableSnapshot::is_current() const {
    if (!lease_) return false;
    // Each lease vouches for the sources it fingerprinted: a file rewritten
    // in place, replaced at its path or reached elsewhere ends the frame's
    // durability, and so does any failure to look.
    for (const auto* lease : {lease_.get(), second_.get()}) {
        if (lease == nullptr) continue;
        const auto valid = lease->revalidate_metadata();
        if (!valid || !*valid) return false;
    }
    return true;
}

}  // namespace tavik::mlt_engine::frame_cache
