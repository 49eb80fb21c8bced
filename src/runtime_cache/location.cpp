#include "runtime_cache/location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "runtime_cache/cache_support.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::runtime_cache {

namespace fs = std::filesystem;

namespace {

CacheError not_found(std::string text) {
    return CacheError::message(std::move(text), std::make_error_code(std::errc::no_such_file_or_directory));
}

// Components of a lexically normal path, without the empty one a trailing
// separator leaves.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path.lexically_normal()) {
        if (!part.empty()) out.push_back(part);
    }
    return out;
}

// The volume folder that `path` lies in, when it lies under a volume base.
std::optional<fs::path> volume_folder(const fs::path& path, std::span<const VolumeBase> volumes) {
    const auto parts = components(path);
    for (const VolumeBase& volume : volumes) {
        const auto base = components(volume.base);
        const std::size_t length = base.size() + static_cast<std::size_t>(volume.depth);
        if (parts.size() < length || !std::equal(base.begin(), base.end(), parts.begin())) continue;
        fs::path folder;
        for (std::size_t i = 0; i < length; ++i) folder /= parts[i];
        return folder;
    }
    return std::nullopt;
}

CacheResult<void> create_private_dirs(const fs::path& folder) {
    std::error_code error;
    // Parents we create are ours too; existing ones are left as they are.
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, error)); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(CacheError::io(last_error(), "create", *it));
        }
    }
    if (!fs::is_directory(fs::status(folder, error))) {
        return std::unexpected(CacheError::io(std::make_error_code(std::errc::not_a_directory), "create", folder));
    }
    return {};
}

CacheResult<void> write_new_file(const fs::path& file, std::string_view bytes) {
    utils::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(CacheError::io(last_error(), "create", file));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CacheError::io(last_error(), "write", file));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

CacheResult<void> check_owned_content(const fs::path& path) {
    std::error_code error;
    fs::directory_iterator it(path, error), end;
    if (error) return std::unexpected(CacheError::io(error, "list", path));
    const CacheError unowned = CacheError::message("cache namespace contains unowned files");
    for (; it != end; it.increment(error)) {
        if (error) return std::unexpected(CacheError::io(error, "list", path));
        const std::string name = it->path().filename().native();
        if (utils::lossy_utf8(name) != name) return std::unexpected(unowned);
        const fs::file_status status = it->symlink_status(error);
        if (error) return std::unexpected(CacheError::io(error, "status", it->path()));
        if (name == "frames" || name == "graphics") {
            if (!fs::is_directory(status)) return std::unexpected(unowned);
        } else if (name == ".DS_Store" || name == kMaintenanceLockName) {
            if (!fs::is_regular_file(status)) return std::unexpected(unowned);
        } else {
            return std::unexpected(unowned);
        }
    }
    if (error) return std::unexpected(CacheError::io(error, "list", path));
    return {};
}

CacheResult<void> claim(const fs::path& path) {
    const fs::path marker = path / kRootMarkerName;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(marker, error))) {
        if (auto owned = check_owned_content(path); !owned) return owned;
        if (auto made = write_new_file(marker, kRootMarkerContent); !made) return made;
    }
    utils::UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ELOOP) return std::unexpected(CacheError::message("cache namespace ownership mismatch"));
        return std::unexpected(CacheError::io(last_error(), "open", marker));
    }
    std::array<char, 64> buffer{};
    std::string content;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CacheError::io(last_error(), "read", marker));
        }
        if (n == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
        if (content.size() > kRootMarkerContent.size()) break;
    }
    if (content != kRootMarkerContent) return std::unexpected(CacheError::message("cache namespace ownership mismatch"));
    return {};
}

CacheResult<void> check_subfolder(const fs::path& folder) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(folder, error))) {
        return std::unexpected(CacheError::message("cache subdirectory must not be a symbolic link"));
    }
    if (auto made = create_private_dirs(folder); !made) return made;
    const fs::path probe_file = folder / (".probe-" + utils::Uuid::v4().to_string());
    if (auto written = write_new_file(probe_file, "probe"); !written) return written;
    fs::remove(probe_file, error);
    return {};
}

}  // namespace

std::span<const VolumeBase> default_volume_bases() {
    static const std::array<VolumeBase, 3> bases{
        VolumeBase{"/media", 2}, VolumeBase{"/run/media", 2}, VolumeBase{"/mnt", 1}};
    return bases;
}

CacheResult<void> probe(const fs::path& path) { return probe(path, default_volume_bases()); }

CacheResult<void> probe(const fs::path& path, std::span<const VolumeBase> volumes) {
    const fs::path normal = path.lexically_normal();
    const auto parts = components(normal);
    if (parts.size() < 2 || !normal.has_parent_path()) {
        return std::unexpected(CacheError::message("cache root has no parent"));
    }
    fs::path parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    std::error_code error;
    if (!fs::is_directory(fs::status(parent, error))) return std::unexpected(not_found("cache volume is unavailable"));

    if (auto volume = volume_folder(normal, volumes)) {
        struct stat volume_stat {};
        struct stat base_stat {};
        if (::stat(volume->c_str(), &volume_stat) != 0) {
            return std::unexpected(CacheError::io(last_error(), "status", *volume));
        }
        const fs::path base = volume->parent_path();
        if (::stat(base.c_str(), &base_stat) != 0) return std::unexpected(CacheError::io(last_error(), "status", base));
        if (volume_stat.st_dev == base_stat.st_dev) return std::unexpected(not_found("cache volume is not mounted"));
    }

    if (fs::is_symlink(fs::symlink_status(normal, error))) {
        return std::unexpected(CacheError::message("cache namespace must not be a symbolic link"));
    }
    if (auto made = create_private_dirs(normal); !made) return made;
    if (auto claimed = claim(normal); !claimed) return claimed;
    if (auto frames = check_subfolder(normal / "frames"); !frames) return frames;
    return check_subfolder(normal / "graphics");
}

bool reads_exactly(const fs::path& file, std::string_view content) {
    utils::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::size_t>(st.st_size) != content.size()) return false;
    std::string got(content.size() + 1, '\0');
    std::size_t have = 0;
    while (have < got.size()) {
        const ssize_t n = ::read(fd.get(), got.data() + have, got.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    return std::string_view(got.data(), have) == content;
}

}  // namespace tavik::runtime_cache
