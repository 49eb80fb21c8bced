#include "export/clip_render/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "persistence/dirs.hpp"
#include "utils/rename_noreplace.hpp"

namespace tavik::commands::timeline_clip_render {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBusy =
    "This Tavik process is updating this project. Wait for the current operation to finish, then try again.";
constexpr const char* kLinked = "Clip render directory must not contain symbolic links";

TavikError os_error(const std::error_code& error, const fs::path& path) {
    return TavikError::io(path.string() + ": " + error.message());
}

TavikError errno_error(const fs::path& path) { return os_error(std::error_code(errno, std::generic_category()), path); }

Result<fs::path> canonical_path(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error) return std::unexpected(os_error(error, path));
    return resolved;
}

// The project's workspace lifecycle lock, never waited for.
Result<project::WorkspaceLifecycleLock> lock_workspace(const fs::path& root) {
    auto lock = project::try_workspace_lifecycle_lock(root);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (!*lock) return std::unexpected(TavikError::edit_rejected(kBusy));
    return std::move(**lock);
}

// Creates `path` alone (not its parents), accepting an existing entry, and
// checks that what stands there is a folder and not a link.
Result<void> make_level(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno_error(path));
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return std::unexpected(errno_error(path));
    if (!S_ISDIR(entry.st_mode)) return std::unexpected(TavikError::edit_rejected(kLinked));
    return {};
}

}  // namespace

std::string clip_file_name(const utils::Uuid& id) { return "clip-" + id.to_string() + ".mp4"; }

ClipRenderFiles::ClipRenderFiles(fs::path root, fs::path clips, utils::Uuid id)
    : root_(std::move(root)),
      staging_folder_(clips / (".render-" + id.to_string())),
      staging_file_(staging_folder_ / "render.mp4"),
      output_path_(clips / clip_file_name(id)),
      id_(id) {}

ClipRenderFiles::ClipRenderFiles(ClipRenderFiles&& other) noexcept
    : root_(std::move(other.root_)),
      staging_folder_(std::exchange(other.staging_folder_, {})),
      staging_file_(std::move(other.staging_file_)),
      output_path_(std::move(other.output_path_)),
      id_(other.id_) {}

ClipRenderFiles& ClipRenderFiles::operator=(ClipRenderFiles&& other) noexcept {
    if (this != &other) {
        remove_staging();
        root_ = std::move(other.root_);
        staging_folder_ = std::exchange(other.staging_folder_, {});
        staging_file_ = std::move(other.staging_file_);
        output_path_ = std::move(other.output_path_);
        id_ = other.id_;
    }
    return *this;
}

ClipRenderFiles::~ClipRenderFiles() { remove_staging(); }

void ClipRenderFiles::remove_staging() noexcept {
    if (staging_folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(staging_folder_, ignored);
    staging_folder_.clear();
}

Result<ClipRenderFiles> ClipRenderFiles::create(const fs::path& root) {
    auto canonical_root = canonical_path(root);
    if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));
    auto lock = lock_workspace(*canonical_root);
    if (!lock) return std::unexpected(std::move(lock.error()));

    const fs::path clips = project::ai_studio_media_root(*canonical_root) / "clips";
    const fs::path relative = clips.lexically_relative(*canonical_root);
    if (relative.empty() || *relative.begin() == "..") {
        return std::unexpected(TavikError::edit_rejected("Invalid clip render directory"));
    }
    fs::path level = *canonical_root;
    for (const auto& component : relative) {
        level /= component;
        if (auto made = make_level(level); !made) return std::unexpected(std::move(made.error()));
    }
    auto resolved = canonical_path(clips);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (*resolved != clips) return std::unexpected(TavikError::edit_rejected(kLinked));

    ClipRenderFiles files(*canonical_root, clips, utils::Uuid::v4());
    if (::mkdir(files.staging_folder_.c_str(), 0777) != 0) {
        const TavikError failed = errno_error(files.staging_folder_);
        files.staging_folder_.clear();  // not ours to remove
        return std::unexpected(failed);
    }
    return files;
}

Result<void> ClipRenderFiles::publish() {
    auto lock = lock_workspace(root_);
    if (!lock) return std::unexpected(std::move(lock.error()));

    auto resolved = canonical_path(staging_folder_);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (*resolved != staging_folder_) {
        return std::unexpected(TavikError::edit_rejected("Clip render directory changed before publication"));
    }
    struct stat entry {};
    if (::lstat(staging_file_.c_str(), &entry) != 0) return std::unexpected(errno_error(staging_file_));
    if (!S_ISREG(entry.st_mode) || entry.st_size == 0) {
        return std::unexpected(TavikError::edit_rejected("Clip render did not produce a regular video file"));
    }
    const int fd = ::open(staging_file_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(errno_error(staging_file_));
    const bool synced = ::fsync(fd) == 0;
    const int sync_errno = errno;
    ::close(fd);
    if (!synced) return std::unexpected(os_error(std::error_code(sync_errno, std::generic_category()), staging_file_));

    if (auto moved = utils::rename_noreplace(staging_file_, output_path_); !moved) {
        return std::unexpected(os_error(moved.error(), output_path_));
    }
    return {};
}

}  // namespace tavik::commands::timeline_clip_render
