#include "persistence/convert/bulk_migration_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>

#include "persistence/project_support.hpp"
#include "types/project_dir.hpp"
#include "utils/hash.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

std::string failure(const fs::path& path, int error) { return display(path) + ": " + os_error_text(error); }
std::string failure(const fs::path& path, const std::error_code& ec) { return failure(path, ec.value()); }

using FolderId = std::pair<dev_t, ino_t>;

bool is_identity_file(const fs::path& path) {
    return path.extension() == ".tavik" || path.filename() == "meta.json";
}

bool skipped_identity_folder(const fs::path& name) {
    const std::string& n = name.native();
    return n == "git" || n == ".git" || n == "cache" || n == "autosave" || n == "describe";
}

std::expected<void, std::error_code> collect_identity_files(const fs::path& folder, std::vector<fs::path>& files) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return std::unexpected(ec);
        if (status.type() == fs::file_type::directory) {
            if (skipped_identity_folder(it->path().filename())) continue;
            if (auto walked = collect_identity_files(it->path(), files); !walked) return walked;
        } else if (is_identity_file(it->path())) {
            files.push_back(it->path());
        }
    }
    if (ec) return std::unexpected(ec);
    return {};
}

// Reads one identity file; only regular files (links followed), so a link
// to a device cannot stall the hash.
std::expected<std::string, std::string> read_regular(const fs::path& path) {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    struct ::stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error_text(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// The folders a followed link may never name: every folder that holds the
// source or the destination (up to `/`), the home folder, and the folders
// on the way down from the copy's root.
class LinkGuard {
public:
    LinkGuard(const fs::path& source, const fs::path& destination) {
        add_with_ancestors(source);
        add_with_ancestors(destination);
        if (auto home = utils::home_dir()) add(*home);
    }

    std::optional<FolderId> identify(const fs::path& folder) const {
        struct ::stat info {};
        if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
        return FolderId{info.st_dev, info.st_ino};
    }
    bool forbidden(const FolderId& id) const { return fixed_.contains(id) || path_.contains(id); }
    bool enter(const FolderId& id) { return path_.insert(id).second; }
    void leave(const FolderId& id) { path_.erase(id); }

private:
    void add(const fs::path& folder) {
        if (auto id = identify(folder)) fixed_.insert(*id);
    }
    void add_with_ancestors(fs::path folder) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(folder, ec);
        if (!ec) folder = absolute;
        for (;;) {
            add(folder);
            const fs::path parent = folder.parent_path();
            if (parent == folder || parent.empty()) break;
            folder = parent;
        }
    }

    std::set<FolderId> fixed_;
    std::set<FolderId> path_;
};

CopyResult make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(failure(folder, ec));
    return {};
}

// Contents and permission bits, replacing a file already there, then the
// source's modification time. The bytes move inside the kernel
// (copy_file_range), with a read/write loop where that is refused.
CopyResult copy_one_file(const fs::path& source, const fs::path& target) {
    utils::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return std::unexpected(failure(source, errno));
    struct ::stat info {};
    if (::fstat(in.get(), &info) != 0) return std::unexpected(failure(source, errno));
    const mode_t mode = info.st_mode & 07777;
    utils::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!out) return std::unexpected(failure(target, errno));
    bool kernel_copy = true;
    for (;;) {
        ssize_t n = -1;
        if (kernel_copy) {
            n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernel_copy = false;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::read(in.get(), buffer, sizeof buffer);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return std::unexpected(failure(target, errno));
                done += w;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(failure(source, errno));
        if (n == 0) break;
    }
    // An existing target keeps its old bits through open(2): set them.
    if (::fchmod(out.get(), mode) != 0) return std::unexpected(failure(target, errno));
    const struct ::timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    (void)::futimens(out.get(), times);  // best effort, like preserve_file_mtime
    return {};
}

CopyResult copy_tree(const fs::path& source, const fs::path& destination, bool follow_links, LinkGuard* guard);

// A folder reached while following links: refused when it holds the copy
// (or lies on the way down), else copied with its own entry on the path.
CopyResult copy_followed_folder(const fs::path& entry, const fs::path& target, bool is_link, LinkGuard& guard) {
    const auto id = guard.identify(entry);
    if (!id) return std::unexpected(failure(entry, errno));
    if (is_link && guard.forbidden(*id)) {
        return std::unexpected(display(entry) +
                               ": refusing to follow a link to a folder that contains the copy or lies on its path");
    }
    const bool entered = guard.enter(*id);
    auto copied = copy_tree(entry, target, true, &guard);
    if (entered) guard.leave(*id);
    return copied;
}

CopyResult copy_tree(const fs::path& source, const fs::path& destination, bool follow_links, LinkGuard* guard) {
    if (auto made = make_folder(destination); !made) return made;
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return std::unexpected(failure(source, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& entry = it->path();
        const fs::path target = destination / entry.filename();
        const fs::file_status own = it->symlink_status(ec);
        if (ec) return std::unexpected(failure(entry, ec));
        const bool is_link = own.type() == fs::file_type::symlink;
        if (is_link && !follow_links) continue;
        struct ::stat info {};
        if (::stat(entry.c_str(), &info) != 0) {
            if (is_link && errno == ENOENT) continue;  // dangling
            return std::unexpected(failure(entry, errno));
        }
        CopyResult copied;
        if (S_ISDIR(info.st_mode)) {
            copied = guard ? copy_followed_folder(entry, target, is_link, *guard)
                           : copy_tree(entry, target, follow_links, nullptr);
        } else {
            copied = copy_one_file(entry, target);
        }
        if (!copied) return copied;
    }
    if (ec) return std::unexpected(failure(source, ec));
    return {};
}

}  // namespace

Result<WorkspaceImportIdentity> workspace_import_identity(const fs::path& source) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(source, ec);
    if (ec) return std::unexpected(TavikError::io("resolve " + display(source) + ": " + os_error_text(ec.value())));
    std::vector<fs::path> files;
    if (auto collected = collect_identity_files(canonical / ".tavik", files); !collected) {
        return std::unexpected(
            TavikError::io("hash " + display(canonical) + ": " + os_error_text(collected.error().value())));
    }
    std::sort(files.begin(), files.end());
    utils::Blake3 hasher;
    for (const auto& file : files) {
        const fs::path relative = file.lexically_relative(canonical);
        const bool below = !relative.empty() && *relative.begin() != "..";
        hasher.update(display(below ? relative : file));
        hasher.update(std::string_view("\0", 1));
        auto bytes = read_regular(file);
        if (!bytes) return std::unexpected(TavikError::io("read " + display(file) + ": " + bytes.error()));
        hasher.update(*bytes);
    }
    const std::string hash = utils::hex(hasher.finish());
    return WorkspaceImportIdentity{"workspace:" + display(canonical), hash};
}

CopyResult copy_dir_recursive_blocking(const fs::path& source, const fs::path& destination, bool follow_links) {
    if (!follow_links) return copy_tree(source, destination, false, nullptr);
    LinkGuard guard(source, destination);
    return copy_tree(source, destination, true, &guard);
}

CopyResult copy_workspace_media(const fs::path& source, const fs::path& destination) {
    if (auto made = make_folder(destination); !made) return made;
    LinkGuard guard(source, destination);
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return std::unexpected(failure(source, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& entry = it->path();
        if (entry.filename() == ".tavik") continue;
        const fs::path target = destination / entry.filename();
        const fs::file_status own = it->symlink_status(ec);
        if (ec) return std::unexpected(failure(entry, ec));
        CopyResult copied;
        if (own.type() == fs::file_type::directory) {
            copied = copy_followed_folder(entry, target, false, guard);
        } else if (own.type() == fs::file_type::symlink && fs::is_directory(entry, ec)) {
            // A top-level link to a folder is copied as that folder, under
            // the same refusals as any followed link.
            copied = copy_followed_folder(entry, target, true, guard);
        } else {
            copied = copy_one_file(entry, target);
        }
        if (!copied) return copied;
    }
    if (ec) return std::unexpected(failure(source, ec));
    return {};
}

void preserve_file_mtime(const fs::path& source, const fs::path& destination) {
    struct ::stat info {};
    if (::stat(source.c_str(), &info) != 0) return;
    const struct ::timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    (void)::utimensat(AT_FDCWD, destination.c_str(), times, 0);
}

namespace {

bool same_size_and_mtime(const struct ::stat& a, const struct ::stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether the source entry (a file, or a link to one) is still what was
// copied to `copy`: a link to a folder was copied as that folder.
bool still_as_copied(const fs::path& entry, bool is_link, const fs::path& copy) {
    struct ::stat now {};
    struct ::stat copied {};
    if (::stat(entry.c_str(), &now) != 0 || ::lstat(copy.c_str(), &copied) != 0) return false;
    if (S_ISDIR(now.st_mode)) return is_link && S_ISDIR(copied.st_mode);
    return S_ISREG(copied.st_mode) && same_size_and_mtime(now, copied);
}

std::expected<void, std::string> remove_walk(const fs::path& folder, const fs::path& source, const fs::path& copied,
                                             std::vector<std::string>& kept) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(failure(folder, ec));
    std::vector<std::pair<fs::path, fs::file_type>> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::file_status own = it->symlink_status(ec);
        if (ec) return std::unexpected(failure(it->path(), ec));
        entries.emplace_back(it->path(), own.type());
    }
    if (ec) return std::unexpected(failure(folder, ec));
    for (const auto& [entry, type] : entries) {
        if (entry.filename() == ".tavik") continue;
        const fs::path relative = entry.lexically_relative(source);
        if (type == fs::file_type::directory) {
            if (auto walked = remove_walk(entry, source, copied, kept); !walked) return walked;
            continue;
        }
        if (!still_as_copied(entry, type == fs::file_type::symlink, copied / relative)) {
            kept.push_back(display(relative));
            continue;
        }
        if (::unlink(entry.c_str()) != 0) return std::unexpected(failure(entry, errno));
    }
    return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> remove_moved_media(const fs::path& source,
                                                                        const fs::path& copied) {
    std::vector<std::string> kept;
    if (auto walked = remove_walk(source, source, copied, kept); !walked) return std::unexpected(walked.error());
    return kept;
}

Result<void> migrate_legacy_link_records(const fs::path& dot_folder) {
    const fs::path records = dot_folder / "assets-meta";
    std::error_code ec;
    fs::directory_iterator it(records, ec);
    if (ec == std::errc::no_such_file_or_directory) return {};
    if (ec) return std::unexpected(TavikError::from_io(ec, failure(records, ec)));
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    if (ec) return std::unexpected(TavikError::from_io(ec, failure(records, ec)));
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::unexpected(TavikError::io(failure(file, errno)));
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) return std::unexpected(TavikError::io(failure(file, EIO)));
        auto record = json::from_text<types::ImportRecord>(bytes);
        if (!record) continue;  // not a record: left as it is
        if (record->mode != types::ImportMode::Link || !record->project_relative_path) continue;
        record->mode = types::ImportMode::Reference;
        record->project_relative_path.reset();
        auto written = json::to_pretty_text(*record);
        if (!written) return std::unexpected(TavikError::serialization(written.error().to_string()));
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << *written;
        out.flush();
        if (!out) {
            const int error = errno != 0 ? errno : EIO;
            return std::unexpected(TavikError::from_io(std::error_code(error, std::generic_category()),
                                                       failure(file, error)));
        }
    }
    return {};
}

}  // namespace tavik::commands::project
