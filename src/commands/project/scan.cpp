#include "commands/project/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "ipc/bind.hpp"
#include "ipc/dispatch.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/import_record_files.hpp"
#include "types/project_path.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::scan {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::scan";

Result<std::vector<types::MediaEntry>> fail_errno() {
    return std::unexpected(TavikError::io(os_error_text(errno)));
}

std::string joined(const std::string& base, std::string_view name) {
    std::string out = base;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out += name;
    return out;
}

class DirCloser {
public:
    explicit DirCloser(DIR* dir) : dir_(dir) {}
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;
    ~DirCloser() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// Walks the folder open at `fd` (taken over) whose full path is `path` and
// whose path below the root is `relative`. Entries are looked up relative
// to the open folder, so each costs one lstat and no path resolution from
// the root.
Result<std::vector<types::MediaEntry>> walk(int fd, const std::string& path, const std::string& relative) {
    DirCloser dir(::fdopendir(fd));
    if (dir.get() == nullptr) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(TavikError::io(os_error_text(error)));
    }
    std::vector<types::MediaEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (item == nullptr) {
            if (errno != 0) return fail_errno();
            break;
        }
        const std::string_view name(item->d_name);
        if (name == "." || name == ".." || name == ".tavik") continue;
        struct ::stat info {};
        if (::fstatat(::dirfd(dir.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
        types::MediaEntry& entry = entries.emplace_back();
        entry.path = joined(path, name);
        entry.relative_path = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
        entry.name = utils::lossy_utf8(name);
        entry.is_in_project_root = true;
        if (S_ISDIR(info.st_mode)) {
            entry.kind = types::MediaEntryKind::Directory;
            entry.modified = types::metadata_modified_or_epoch(info);
            const int child = ::openat(::dirfd(dir.get()), item->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) return fail_errno();
            auto children = walk(child, entry.path, entry.relative_path);
            if (!children) return std::unexpected(std::move(children.error()));
            std::uint64_t size = 0;
            for (const types::MediaEntry& c : *children) size += c.size;
            entry.size = size;
            entry.children = std::move(*children);
        } else if (S_ISLNK(info.st_mode)) {
            entry.kind = types::MediaEntryKind::Symlink;
            std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256), '\0');
            for (;;) {
                const ssize_t n = ::readlinkat(::dirfd(dir.get()), item->d_name, target.data(), target.size());
                if (n < 0) break;
                if (static_cast<std::size_t>(n) < target.size()) {
                    target.resize(static_cast<std::size_t>(n));
                    entry.symlink_target = std::move(target);
                    break;
                }
                target.resize(target.size() * 2);
            }
            struct ::stat followed {};
            if (::fstatat(::dirfd(dir.get()), item->d_name, &followed, 0) == 0) {
                entry.size = static_cast<std::uint64_t>(followed.st_size);
                entry.modified = types::metadata_modified_or_epoch(followed);
            } else {
                entry.size = 0;
                entry.modified = types::metadata_modified_or_epoch(info);
            }
        } else {
            entry.kind = types::MediaEntryKind::File;
            entry.size = static_cast<std::uint64_t>(info.st_size);
            entry.modified = types::metadata_modified_or_epoch(info);
        }
    }
    types::sort_entries(entries);
    return entries;
}

runtime::Task<Result<types::MediaEntry>> scan_command(std::shared_ptr<state::ProjectSession> session,
                                                      std::string root) {
    const log::Span span(log::Level::info, std::string(kLogTarget), "scan_project_directory", {{"root", root}});
    auto state = session->shared_state();
    co_return co_await scan_project_directory_for_state(*state, std::move(root));
}

}  // namespace

Result<std::vector<types::MediaEntry>> read_dir_entries(const fs::path& root, const fs::path& folder) {
    std::string relative;
    if (!utils::strip_path_prefix(folder.native(), root.native(), relative)) relative = folder.native();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    return walk(fd, folder.native(), relative);
}

Result<types::MediaEntry> scan_root_with_seeds(const fs::path& root,
                                               const std::vector<media_bin_index::MediaBinSeed>& seeds) {
    auto entries = read_dir_entries(root, root);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<types::MediaEntry> references = types::reference_entries(types::read_import_records(root));
    for (types::MediaEntry& reference : references) entries->push_back(std::move(reference));
    types::sort_entries(*entries);
    struct ::stat info {};
    if (::stat(root.c_str(), &info) != 0) return std::unexpected(TavikError::io(os_error_text(errno)));

    types::MediaEntry tree;
    tree.path = root.native();
    tree.name = utils::lossy_utf8(types::path_name(root.native()).value_or(std::string_view()));
    tree.kind = types::MediaEntryKind::Directory;
    tree.is_in_project_root = true;
    tree.modified = types::metadata_modified_or_epoch(info);
    for (const types::MediaEntry& e : *entries) tree.size += e.size;
    tree.children = std::move(*entries);
    if (auto synced = media_bin_index::sync_and_annotate_with_seeds(root, tree, seeds); !synced) {
        return std::unexpected(std::move(synced.error()));
    }
    return tree;
}

Result<types::MediaEntry> scan_root_with_media_items(const fs::path& root, const std::vector<types::MediaItem>& items) {
    return scan_root_with_seeds(root, media_bin_index::seeds_of(items));
}

runtime::Task<Result<types::MediaEntry>> scan_project_directory_for_state(state::app::AppState& state,
                                                                          std::string root) {
    auto guard = co_await state.project.lifecycle->lock();
    std::error_code ec;
    if (!fs::is_directory(fs::path(root), ec)) {
        co_return std::unexpected(TavikError::io("Project root is not a directory: " + root));
    }
    std::vector<media_bin_index::MediaBinSeed> seeds;
    {
        auto project = co_await state.project.project.read();
        const auto& entry_path = project->project_info.file_path;
        std::optional<types::WorkspaceEntryPath> entry;
        if (entry_path) entry = types::WorkspaceEntryPath::parse(std::string_view(*entry_path));
        if (!entry || !utils::same_path_components(entry->root_path(), root)) {
            co_return std::unexpected(
                TavikError::edit_rejected("MediaBin scan no longer belongs to the active project"));
        }
        seeds = media_bin_index::seeds_of(project->media_items);
    }
    auto work = [root = fs::path(root), seeds = std::move(seeds)] { return scan_root_with_seeds(root, seeds); };
    try {
        co_return co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return std::unexpected(TavikError::internal(fmt::format("scan task panicked: {}", e.what())));
    }
}

Result<void> register_scan_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "scan_project_directory", &scan_command, ipc::arg::session("state"),
                             ipc::arg::json<std::string>("root"));
}

}  // namespace tavik::commands::project::scan
