#include "commands/project/workspace_writer.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "bridge/caption_store.hpp"
#include "commands/project/ai_studio_refs_io.hpp"
#include "commands/project/asset_loss_guard.hpp"
#include "commands/project/dirs.hpp"
#include "commands/project/workspace_materialization.hpp"
#include "commands/project/workspace_render.hpp"
#include "state/app/app_state.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
namespace wm = workspace_materialization;
using state::app::WrittenFile;
using WrittenMap = std::map<fs::path, WrittenFile>;

namespace {

constexpr std::string_view kWriterLogTarget = "tavik_app_lib::commands::project::workspace_writer";
constexpr std::string_view kSidecarName = ".tavik";

TavikError io_error(std::string text) { return TavikError::io(std::move(text)); }

fs::file_time_type mtime_of(const struct stat& st) {
    using namespace std::chrono;
    const sys_time<nanoseconds> sys{seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)};
    return time_point_cast<fs::file_time_type::duration>(file_clock::from_sys(sys));
}

// What the record holds for a file just renamed into place; none when it
// cannot be looked at (the next write then rewrites it).
std::optional<WrittenFile> record_after_rename(const fs::path& path, std::uint64_t fingerprint) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return WrittenFile{fingerprint, static_cast<std::uintmax_t>(st.st_size), mtime_of(st)};
}

Result<void> sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(fmt::format("fsync {}: {}", dir.string(), os_error_text(errno))));
    utils::UniqueFd owned(fd);
    if (::fsync(fd) != 0) {
        return std::unexpected(io_error(fmt::format("fsync {}: {}", dir.string(), os_error_text(errno))));
    }
    return {};
}

void add_unique(std::vector<fs::path>& dirs, const fs::path& dir) {
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
}

Result<void> sync_folders(const std::vector<fs::path>& dirs) {
    for (const fs::path& dir : dirs) {
        if (auto synced = sync_folder(dir); !synced) return synced;
    }
    return {};
}

struct Published {
    // The record of every file renamed into place.
    WrittenMap records;
};

// The file phase: every temporary written and synced, then the renames in
// order. The folders of the part files are synced before the first rename
// into the sidecar itself (the entry), and the sidecar after meta.json, so
// no entry is durable that includes a file whose rename is not.
Result<Published> publish(const std::vector<const FileWrite*>& selected, const fs::path& sidecar_dir,
                          const std::optional<std::string>& meta_json) {
    const fs::path meta_path = sidecar_dir / "meta.json";
    std::vector<fs::path> created_in;  // folders that received a new folder
    for (const FileWrite* file : selected) {
        const fs::path parent = file->path.parent_path();
        std::error_code ec;
        const bool created = fs::create_directories(parent, ec);
        if (ec) return std::unexpected(io_error(fmt::format("create {}: {}", parent.string(), os_error_text(ec.value()))));
        // A new folder's own name must be durable before an entry refers to it.
        if (created && parent != sidecar_dir) add_unique(created_in, parent.parent_path());
        if (auto written = write_tmp_fsynced_blocking(utils::tmp_path_for(file->path), file->contents); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    if (meta_json) {
        if (auto written = write_tmp_fsynced_blocking(utils::tmp_path_for(meta_path), *meta_json); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }

    Published out;
    std::vector<fs::path> renamed_dirs;  // in the order first renamed into
    bool parts_synced = false;
    for (const FileWrite* file : selected) {
        const fs::path parent = file->path.parent_path();
        if (parent == sidecar_dir && !parts_synced) {
            for (const fs::path& dir : created_in) add_unique(renamed_dirs, dir);
            if (auto synced = sync_folders(renamed_dirs); !synced) return std::unexpected(std::move(synced.error()));
            renamed_dirs.clear();
            parts_synced = true;
        }
        const fs::path tmp = utils::tmp_path_for(file->path);
        if (::rename(tmp.c_str(), file->path.c_str()) != 0) {
            const int error = errno;
            ::unlink(tmp.c_str());
            return std::unexpected(io_error(
                fmt::format("rename {} -> {}: {}", tmp.string(), file->path.string(), os_error_text(error))));
        }
        if (auto record = record_after_rename(file->path, file->fingerprint)) out.records[file->path] = *record;
        add_unique(renamed_dirs, parent);
    }
    if (meta_json) {
        const fs::path tmp = utils::tmp_path_for(meta_path);
        if (::rename(tmp.c_str(), meta_path.c_str()) != 0) {
            const int error = errno;
            ::unlink(tmp.c_str());
            log::warn(kWriterLogTarget, fmt::format("meta.json rename failed: {}", os_error_text(error)));
        } else {
            add_unique(renamed_dirs, sidecar_dir);
        }
    }
    if (!parts_synced) {
        for (const fs::path& dir : created_in) add_unique(renamed_dirs, dir);
    }
    // Whatever part-file folder is left goes before the sidecar.
    std::stable_partition(renamed_dirs.begin(), renamed_dirs.end(),
                          [&sidecar_dir](const fs::path& dir) { return dir != sidecar_dir; });
    if (auto synced = sync_folders(renamed_dirs); !synced) return std::unexpected(std::move(synced.error()));
    return out;
}

// The record after a write: every rendered file, with the new record of
// each file written and the old one (still valid) of each skipped file.
WrittenMap next_record(const RenderedWorkspace& rendered, const WrittenMap& before, const WrittenMap& renamed) {
    WrittenMap next;
    for (const FileWrite& file : rendered.files) {
        if (auto fresh = renamed.find(file.path); fresh != renamed.end()) {
            next[file.path] = fresh->second;
        } else if (auto kept = before.find(file.path); kept != before.end() && kept->second.fingerprint == file.fingerprint) {
            next[file.path] = kept->second;
        }
    }
    return next;
}

Result<void> prune_listing(const RenderedWorkspace& rendered, const wm::WriteTarget& target, const fs::path& dir,
                          GeneratedFilePredicate is_generated) {
    std::error_code ec;
    const bool exists = fs::exists(dir, ec);
    if (ec || !exists) return {};
    std::vector<fs::path> keep;
    for (const FileWrite& file : rendered.files) {
        if (file.path.parent_path() == dir) keep.push_back(file.path);
    }
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(io_error(fmt::format("read {}: {}", dir.string(), os_error_text(ec.value()))));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        if (!is_generated(path) || std::find(keep.begin(), keep.end(), path) != keep.end()) continue;
        if (!wm::written_by_this_writer(target, rendered.sidecar_dir, path)) {
            log::info(kWriterLogTarget,
                      fmt::format("kept {}: not written by this catalog, or changed since", path.string()));
            continue;
        }
        std::error_code removed;
        fs::remove(path, removed);
        if (removed) {
            log::warn(kWriterLogTarget,
                      fmt::format("failed to prune stale file {}: {}", path.string(), os_error_text(removed.value())));
        }
    }
    if (ec) return std::unexpected(io_error(os_error_text(ec.value())));
    return {};
}

}  // namespace

Result<void> write_tmp_fsynced_blocking(const fs::path& path, std::string_view bytes) {
    const auto write_failure = [&path](int error) {
        return std::unexpected(io_error(fmt::format("write {}: {}", path.string(), os_error_text(error))));
    };
    // A link planted at the temporary's name is refused, not written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return write_failure(errno);
    utils::UniqueFd owned(fd);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return write_failure(errno);
        }
        if (n == 0) return write_failure(EIO);  // no progress
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        return std::unexpected(io_error(fmt::format("fsync {}: {}", path.string(), os_error_text(errno))));
    }
    return {};
}

runtime::Task<Result<void>> write_tmp_fsynced(fs::path path, std::string bytes) {
    auto work = [path = std::move(path), bytes = std::move(bytes)] { return write_tmp_fsynced_blocking(path, bytes); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

std::vector<const FileWrite*> filter_changed(std::span<const FileWrite> files, const WrittenMap& written) {
    std::vector<const FileWrite*> out;
    for (const FileWrite& file : files) {
        const auto recorded = written.find(file.path);
        if (recorded == written.end() || recorded->second.fingerprint != file.fingerprint) out.push_back(&file);
    }
    return out;
}

bool still_as_written(const fs::path& path, const WrittenFile& record) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return static_cast<std::uintmax_t>(st.st_size) == record.size && mtime_of(st) == record.mtime;
}

std::vector<const FileWrite*> files_to_write(std::span<const FileWrite> files, const WrittenMap& written) {
    const std::vector<const FileWrite*> changed = filter_changed(files, written);
    std::vector<const FileWrite*> out;
    out.reserve(files.size());
    auto next_changed = changed.begin();
    for (const FileWrite& file : files) {
        if (next_changed != changed.end() && *next_changed == &file) {
            out.push_back(&file);
            ++next_changed;
        } else if (!still_as_written(file.path, written.at(file.path))) {
            // Deleted or replaced outside: an unchanged text is written again,
            // or the entry would include a file that is not there.
            out.push_back(&file);
        }
    }
    return out;
}

runtime::Task<bool> owned_by_this_writer(const RenderedWorkspace& rendered, fs::path path,
                                         const wm::WriteTarget& target) {
    auto work = [&rendered, &target, path = std::move(path)] {
        return wm::written_by_this_writer(target, rendered.sidecar_dir, path);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Result<void>> prune_stale_generated(const RenderedWorkspace& rendered, const wm::WriteTarget& target,
                                                  fs::path dir, GeneratedFilePredicate is_generated) {
    auto work = [&rendered, &target, dir = std::move(dir), is_generated] {
        return prune_listing(rendered, target, dir, is_generated);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

bool is_sequence_file(const fs::path& path) { return path.extension().native() == ".tavik"; }

runtime::Task<Result<std::size_t>> write_workspace_atomic_locked(std::optional<std::string> meta_json,
                                                                 const RenderedWorkspace& rendered,
                                                                 state::app::AppState& state,
                                                                 const WorkspaceLifecycleLock& lock) {
    (void)lock;  // proof that the caller holds the folder
    auto guard = co_await lock_workspace_writes();
    const fs::path& sidecar = rendered.sidecar_dir;
    {
        std::error_code ec;
        fs::create_directories(sidecar, ec);
        if (ec) co_return std::unexpected(io_error("create .tavik dir: " + os_error_text(ec.value())));
    }
    const fs::path meta_path = sidecar / "meta.json";
    std::vector<fs::path> destinations;
    destinations.reserve(rendered.files.size() + 1);
    for (const FileWrite& file : rendered.files) destinations.push_back(file.path);
    destinations.push_back(meta_path);
    auto sweep = [&destinations] { utils::cleanup_stale_tmp_files_for(destinations); };
    co_await runtime::spawn_blocking(std::move(sweep));

    // The record is only ever changed under the write lock held here, so one
    // copy serves the whole call.
    WrittenMap before;
    {
        auto written = co_await state.project.written_files.lock();
        before = *written;
    }
    auto select = [&rendered, &before] { return files_to_write(rendered.files, before); };
    std::vector<const FileWrite*> selected = co_await runtime::spawn_blocking(std::move(select));

    // The media index on disk is compared only when it is about to be
    // replaced; assets nobody removed on purpose are carried over.
    const fs::path index_path = rendered.media_index_path();
    const auto index_entry = std::find_if(selected.begin(), selected.end(),
                                          [&index_path](const FileWrite* file) { return file->path == index_path; });
    std::optional<FileWrite> replacement;
    std::vector<utils::Uuid> authorized;
    if (index_entry != selected.end()) {
        auto reconciled = co_await asset_loss_guard::reconcile_asset_loss(index_path, rendered.media_index);
        replacement = merged_media_index(rendered, reconciled.recovered);
        authorized = std::move(reconciled.authorized);
        if (replacement) *index_entry = &*replacement;
    }

    auto file_phase = [&selected, &sidecar, &meta_json] { return publish(selected, sidecar, meta_json); };
    auto published = co_await runtime::spawn_blocking(std::move(file_phase));
    if (!published) co_return std::unexpected(std::move(published.error()));

    asset_loss_guard::consume_asset_removals(authorized);
    {
        // The media index is recorded with the text actually written, so a
        // rendering that still lacks the recovered assets compares again.
        WrittenMap next = next_record(rendered, before, published->records);
        auto written = co_await state.project.written_files.lock();
        *written = std::move(next);
    }

    const wm::WriteTarget target = co_await wm::write_target(sidecar, state);
    auto pruned = co_await prune_stale_generated(rendered, target, sidecar / "sequences", &is_sequence_file);
    if (!pruned) co_return std::unexpected(std::move(pruned.error()));
    pruned = co_await prune_stale_generated(rendered, target, sidecar / "captions", &bridge::is_caption_file);
    if (!pruned) co_return std::unexpected(std::move(pruned.error()));

    co_await wm::write_stamp(sidecar, materialization_stamp(rendered, replacement, target));
    co_return selected.size();
}

runtime::Task<Result<void>> write_atomic(fs::path path, std::string bytes) {
    auto written = co_await utils::write_bytes_atomic(std::move(path), std::move(bytes));
    if (!written) co_return std::unexpected(io_error(written.error().to_string()));
    co_return Result<void>{};
}

runtime::Task<void> stamp_self_write(state::app::AppState& state, fs::path path) {
    std::shared_ptr<state::WorkspaceWatcher> watcher;
    {
        auto slot = co_await state.project.workspace_watcher.read();
        watcher = *slot;
    }
    if (!watcher) co_return;
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    watcher->stamp_self_write(ec ? path : canonical);
}

bool path_traverses_sidecar(const fs::path& path) {
    for (const fs::path& component : path) {
        if (component.has_root_directory() || component.has_root_name()) continue;
        if (component.native() == kSidecarName) return true;
    }
    return false;
}

bool is_project_library_media(const fs::path& path) {
    auto it = path.begin();
    for (; it != path.end(); ++it) {
        if (it->native() == kSidecarName) break;
    }
    if (it == path.end()) return false;
    if (++it == path.end() || it->native() != "storage") return false;
    return ++it != path.end() && !it->empty();
}

}  // namespace tavik::commands::project
