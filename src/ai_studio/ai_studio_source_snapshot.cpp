#include "ai_studio/ai_studio_source_snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "utils/font_util.hpp"
#include "utils/unique_fd.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::ai_studio_source_snapshot {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSnapshotPrefix = "snapshot-";

std::unexpected<TavikError> snapshot_rejected(std::string reason) {
    return std::unexpected(TavikError::edit_rejected(std::move(reason)));
}

std::error_code snapshot_errno() { return {errno, std::system_category()}; }

bool snapshot_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The source's own extension when it is 1 to 16 ASCII letters or digits;
// "bin" for anything else, so the name stays safe and short.
std::string snapshot_extension(const fs::path& source) {
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty() || extension.size() > 16 || !std::ranges::all_of(extension, snapshot_name_char)) return "bin";
    return extension;
}

bool same_timespec(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool is_own_link(const fs::path& path, std::error_code& ec) {
    const auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_symlink(status);
}

// A workspace's input that is not a media bin item must be a picture the
// project made or took in itself: a web picture or an attachment snapshot
// in `sources`, or a generated still in `results`.
bool project_owned_picture(const fs::path& canonical_source, const fs::path& sources, const fs::path& results) {
    const fs::path parent = canonical_source.parent_path();
    const std::string name = canonical_source.filename().string();
    if (parent == sources) {
        return name.starts_with("web-") || (owned_snapshot_name(canonical_source) && picture_extension(canonical_source));
    }
    return parent == results && picture_extension(canonical_source);
}

// Copies at most `limit` bytes; answers how many, or the error of a read
// (`from_source` true) or of a write.
struct SnapshotCopyFailure {
    std::error_code ec;
    bool from_source;
};
std::expected<std::uintmax_t, SnapshotCopyFailure> copy_snapshot_bytes(int from, int to, std::uintmax_t limit) {
    std::array<char, 1 << 16> buffer{};
    std::uintmax_t copied = 0;
    while (copied < limit) {
        const auto want = static_cast<std::size_t>(std::min<std::uintmax_t>(buffer.size(), limit - copied));
        const ssize_t got = ::read(from, buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SnapshotCopyFailure{snapshot_errno(), true});
        }
        if (got == 0) break;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(to, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(SnapshotCopyFailure{snapshot_errno(), false});
            }
            written += put;
        }
        copied += static_cast<std::uintmax_t>(got);
    }
    return copied;
}

}  // namespace

PendingSnapshot::~PendingSnapshot() {
    if (!path_) return;
    std::error_code ignored;
    fs::remove(*path_, ignored);
}

fs::path PendingSnapshot::take() {
    fs::path path = std::move(*path_);
    path_.reset();
    return path;
}

bool same_source(const struct stat& first, const struct stat& second) {
    return first.st_size == second.st_size && same_timespec(first.st_mtim, second.st_mtim) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino && same_timespec(first.st_ctim, second.st_ctim);
}

bool picture_extension(const fs::path& path) {
    std::string extension = fonts::ascii_lower(path.extension().string());
    return extension == ".webp" || extension == ".jpeg" || extension == ".jpg" || extension == ".png";
}

bool owned_snapshot_name(const fs::path& path) {
    const std::string stem = path.filename().stem().string();
    if (!fonts::is_valid_utf8(stem) || !stem.starts_with(kSnapshotPrefix)) return false;
    return utils::Uuid::parse(std::string_view(stem).substr(kSnapshotPrefix.size())).has_value();
}

bool safe_workspace_id(std::string_view id) {
    return !id.empty() && id.size() <= 128 &&
           std::ranges::all_of(id, [](char c) { return snapshot_name_char(c) || c == '-' || c == '_'; });
}

TavikError io_error(const std::error_code& ec) { return TavikError::io(os_error_text(ec.value())); }

TavikError source_read_error(const fs::path& source, const std::error_code& ec) {
    if (ec.value() == ETIMEDOUT) return error_kind::CloudFileUnavailable{source.string()};
    return io_error(ec);
}

Result<fs::path> snapshot_source_into(const SnapshotRequest& request,
                                      std::span<const project::WorkspaceLifecycleLock> held_locks) {
    if (request.workspace_id && !safe_workspace_id(*request.workspace_id)) {
        return snapshot_rejected("Workspace ID contains unsafe path characters");
    }
    std::error_code ec;
    const fs::path root = fs::canonical(request.active_root, ec);
    if (ec) return std::unexpected(io_error(ec));
    const fs::path expected = fs::canonical(request.expected_root, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (root != expected) return snapshot_rejected("project changed while snapshotting AI Studio input");
    if (auto held = project::lifecycle_lock_for(held_locks, root); !held) return std::unexpected(held.error());

    // Non-blocking, so a FIFO in the source's place is refused below
    // instead of stalling the copy; a regular file reads the same.
    utils::UniqueFd source(::open(request.source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source) return std::unexpected(source_read_error(request.source, snapshot_errno()));
    struct stat initial {};
    if (::fstat(source.get(), &initial) != 0) return std::unexpected(io_error(snapshot_errno()));
    if (!S_ISREG(initial.st_mode)) return snapshot_rejected("AI Studio input must be a regular file");

    const fs::path media = project::ai_studio_media_root(root);
    const fs::path sources = media / "sources";
    if (request.workspace_id && !request.source_is_media_bin_item) {
        const fs::path canonical_source = fs::canonical(request.source, ec);
        if (ec) return std::unexpected(io_error(ec));
        constexpr std::string_view kNotOwned =
            "Workspace picture must be a project-owned web picture, attachment snapshot, or generated still";
        if (!project_owned_picture(canonical_source, sources, media / "results")) return snapshot_rejected(std::string(kNotOwned));
        const bool link = is_own_link(request.source, ec);
        if (ec) return std::unexpected(io_error(ec));
        if (link) return snapshot_rejected(std::string(kNotOwned));
    }

    fs::path target = sources;
    if (request.workspace_id) {
        const fs::path workspaces = sources / "workspaces";
        const bool exists = fs::exists(fs::symlink_status(workspaces, ec));
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(ec));
        if (exists) {
            const fs::path resolved = fs::canonical(workspaces, ec);
            if (ec) return std::unexpected(io_error(ec));
            if (resolved != workspaces) return snapshot_rejected("AI Studio Workspace source directory must not be a symbolic link");
        }
        target = workspaces / *request.workspace_id;
    }
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (fs::canonical(target, ec) != target || ec) {
        if (ec) return std::unexpected(io_error(ec));
        return snapshot_rejected("AI Studio snapshot directory must not be a symbolic link");
    }

    const fs::path canonical_source = fs::canonical(request.source, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (owned_snapshot_name(request.source)) {
        const bool link = is_own_link(request.source, ec);
        if (ec) return std::unexpected(io_error(ec));
        if (!link && canonical_source.parent_path() == target) return canonical_source;  // already one of ours
    }

    const fs::path snapshot_path = target / (std::string(kSnapshotPrefix) + utils::Uuid::v4().to_string() + "." +
                                             snapshot_extension(request.source));
    utils::UniqueFd snapshot(::open(snapshot_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!snapshot) return std::unexpected(io_error(snapshot_errno()));
    PendingSnapshot pending(snapshot_path);

    const auto initial_size = static_cast<std::uintmax_t>(initial.st_size);
    auto copied = copy_snapshot_bytes(source.get(), snapshot.get(), initial_size + 1);
    if (!copied) return std::unexpected(source_read_error(request.source, copied.error().ec));

    struct stat after {};
    struct stat at_path {};
    if (::fstat(source.get(), &after) != 0 || ::stat(request.source.c_str(), &at_path) != 0) {
        return std::unexpected(io_error(snapshot_errno()));
    }
    if (*copied != initial_size || !same_source(initial, after) || !same_source(initial, at_path)) {
        return snapshot_rejected("AI Studio input changed while copying; retry with a stable file");
    }
    if (::fsync(snapshot.get()) != 0) return std::unexpected(io_error(snapshot_errno()));
    if (::close(snapshot.release()) != 0) return std::unexpected(io_error(snapshot_errno()));
    return pending.take();
}

Result<fs::path> snapshot_workspace_source_locked(const SnapshotRequest& request,
                                                  std::span<const project::WorkspaceLifecycleLock> held_locks) {
    auto snapshot = snapshot_source_into(request, held_locks);
    if (!snapshot) return snapshot;
    std::error_code ec;
    const fs::path root = fs::canonical(request.active_root, ec);
    if (ec) return std::unexpected(io_error(ec));
    const fs::path relative = snapshot->lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
        return std::unexpected(TavikError::io("Workspace snapshot escaped its project"));
    }
    return request.expected_root / relative;
}

}  // namespace tavik::commands::ai_studio_source_snapshot
