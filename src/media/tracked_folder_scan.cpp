#include "media/tracked_folder_scan.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/error.hpp"
#include "types/media_kind.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media::tracked_folder_scan {

namespace {

constexpr std::string_view kManagedFolder = ".tavik";

enum class EntryType { File, Directory, Link, Other };

EntryType type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISLNK(mode)) return EntryType::Link;
    return EntryType::Other;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out += dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

bool is_trackable_name(std::string_view name) {
    return types::MediaKind::from_path(name) != types::MediaKind::NonMedia;
}

void fail(std::vector<ImportFolderFailure>& failures, std::string_view path, int error_number) {
    failures.push_back({utils::lossy_utf8(path), os_error_text(error_number)});
}

// Lists one directory: its trackable files and its subdirectories, both in
// byte order of their names.
void list_directory(const std::string& dir, std::vector<std::string>& files, std::vector<std::string>& dirs,
                    std::vector<ImportFolderFailure>& failures) {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) {
        fail(failures, dir, errno);
        return;
    }
    const int fd = ::dirfd(stream);
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            // A read error ends the listing; what was read so far is kept.
            if (errno != 0) fail(failures, dir, errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (name == kManagedFolder) continue;

        // The entry's own type, without following a link; the listing
        // usually carries it, so most entries cost no metadata call.
        EntryType type = EntryType::Other;
        switch (entry->d_type) {
            case DT_REG: type = EntryType::File; break;
            case DT_DIR: type = EntryType::Directory; break;
            case DT_LNK: type = EntryType::Link; break;
            case DT_UNKNOWN: {
                struct ::stat info {};
                if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    fail(failures, join(dir, name), errno);
                    continue;
                }
                type = type_of_mode(info.st_mode);
                break;
            }
            default: break;
        }
        switch (type) {
            case EntryType::Directory: dirs.emplace_back(name); break;
            case EntryType::File:
                if (is_trackable_name(name)) files.emplace_back(name);
                break;
            case EntryType::Link: {
                // Followed once: only a link to a regular file counts, and
                // a broken link is no failure.
                struct ::stat target {};
                if (::fstatat(fd, entry->d_name, &target, 0) == 0 && S_ISREG(target.st_mode) &&
                    is_trackable_name(name)) {
                    files.emplace_back(name);
                }
                break;
            }
            case EntryType::Other: break;
        }
    }
    ::closedir(stream);
    // All names share one parent, so byte order of the names is the order
    // of the paths compared component by component.
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
}

}  // namespace

TrackableFiles collect_trackable_files(const std::filesystem::path& folder) {
    TrackableFiles out;
    std::deque<std::string> queue{folder.native()};
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    while (!queue.empty()) {
        const std::string dir = std::move(queue.front());
        queue.pop_front();
        files.clear();
        dirs.clear();
        list_directory(dir, files, dirs, out.failures);
        for (const auto& name : files) out.files.emplace_back(join(dir, name));
        for (const auto& name : dirs) queue.push_back(join(dir, name));
    }
    return out;
}

}  // namespace tavik::commands::media::tracked_folder_scan
