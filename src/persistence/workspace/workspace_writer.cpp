#include "persistence/workspace/workspace_writer.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "bridge/caption_store.hpp"
#include "persistence/ai_studio/ai_studio_refs_io.hpp"
#include "persistence/media/asset_loss_guard.hpp"
#include "persistence/dirs.hpp"
#include "persistence/workspace/workspace_materialization.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "persistence/workspace/workspace_write_journal.hpp"
#include "state/app/app_state.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"
#include "utils/json/json.hpp"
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

    // Every temporary is durable, with its name in its folder, before the
    // journal says the renames may be completed from them.
    std::vector<JournalRename> renames;
    renames.reserve(selected.size() + 1);
    std::vector<fs::path> tmp_dirs;
    for (const FileWrite* file : selected) {
        renames.push_back({utils::tmp_path_for(file->path), file->path});
        add_unique(tmp_dirs, file->path.parent_path());
    }
    if (meta_json) {
        renames.push_back({utils::tmp_path_for(meta_path), meta_path});
        add_unique(tmp_dirs, sidecar_dir);
    }
    const bool journaled = renames.size() > 1;
    if (journaled) {
        for (const fs::path& dir : created_in) add_unique(tmp_dirs, dir);
        if (auto synced = sync_folders(tmp_dirs); !synced) return std::unexpected(std::move(synced.error()));
        if (auto begun = begin_write_journal(sidecar_dir, renames); !begun) {
            return std::unexpected(std::move(begun.error()));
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
            // Reported to the caller: no later reader completes a write that
            // failed on its own with one of its files missing.
            if (journaled) abandon_write_journal(sidecar_dir);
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
    if (journaled) {
        if (auto ended = end_write_journal(sidecar_dir); !ended) return std::unexpected(std::move(ended.error()));
    }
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
    destinations.push_back(write_journal_path(sidecar));
    // A write this folder's last writer did not live to finish is finished
    // first, from the temporaries the sweep below would otherwise remove.
    auto complete = [&sidecar] { return complete_write_journal_blocking(sidecar); };
    if (auto completed = co_await runtime::spawn_blocking(std::move(complete)); !completed) {
        co_return std::unexpected(std::move(completed.error()));
    }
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

runtime::Task<std::shared_ptr<state::WorkspaceWatcher>> workspace_watcher_of(state::app::AppState& state) {
    auto slot = co_await state.project.workspace_watcher.read();
    std::shared_ptr<state::WorkspaceWatcher> watcher = *slot;
    co_return watcher;
}

void stamp_own_write(const std::shared_ptr<state::WorkspaceWatcher>& watcher, const fs::path& path) {
    if (!watcher) return;
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    watcher->stamp_self_write(ec ? path : canonical);
}

runtime::Task<void> stamp_self_write(state::app::AppState& state, fs::path path) {
    auto watcher = co_await workspace_watcher_of(state);
    stamp_own_write(watcher, path);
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

// ---- the write journal (workspace_write_journal.hpp) ----------------------
//
// In its own namespace: sources of one folder are compiled together, and
// their unnamed namespaces meet.
namespace tavik::commands::project::write_journal_detail {
namespace {

struct JournalEntry {
    std::string from;
    std::string to;
};

struct WriteJournal {
    std::uint32_t schema = 0;
    std::vector<JournalEntry> renames;
};

}  // namespace
}  // namespace tavik::commands::project::write_journal_detail

template <>
struct tavik::json::Codec<tavik::commands::project::write_journal_detail::JournalEntry>
    : tavik::json::Record<tavik::commands::project::write_journal_detail::JournalEntry, "JournalEntry"> {
    using T = tavik::commands::project::write_journal_detail::JournalEntry;
    static constexpr auto fields = std::tuple{field<"from">(&T::from), field<"to">(&T::to)};
};

template <>
struct tavik::json::Codec<tavik::commands::project::write_journal_detail::WriteJournal>
    : tavik::json::Record<tavik::commands::project::write_journal_detail::WriteJournal, "WriteJournal"> {
    using T = tavik::commands::project::write_journal_detail::WriteJournal;
    static constexpr auto fields = std::tuple{field<"schema">(&T::schema), field<"renames">(&T::renames)};
};

namespace tavik::commands::project::write_journal_detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::workspace_write_journal";
constexpr std::uint32_t kJournalSchema = 1;
// A journal names one rename per file of a project; a million files is far
// past any real one and keeps a damaged file from being read whole.
constexpr std::uintmax_t kMaxJournalBytes = 64u << 20;

TavikError io_error(std::string text) { return TavikError::io(std::move(text)); }

std::string shown(const fs::path& path) { return utils::lossy_utf8(path.native()); }

Result<void> sync_dir(const fs::path& dir) {
    utils::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        return std::unexpected(io_error(fmt::format("fsync {}: {}", shown(dir), os_error_text(errno))));
    }
    return {};
}

// `path` relative to `sidecar`, components joined with "/"; none when it is
// not inside it.
std::optional<std::string> relative_key(const fs::path& sidecar, const fs::path& path) {
    const fs::path relative = path.lexically_relative(sidecar);
    if (relative.empty()) return std::nullopt;
    std::string out;
    for (const fs::path& component : relative) {
        const std::string& text = component.native();
        if (text.empty() || text == "." || text == "..") return std::nullopt;
        if (!out.empty()) out.push_back('/');
        out += text;
    }
    return out;
}

// The components of a journal key, or none when it is not a plain relative
// path (empty parts, ".", "..", a leading "/", a NUL).
std::optional<std::vector<std::string>> key_components(std::string_view key) {
    if (key.empty() || key.front() == '/' || key.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = key.find('/', start);
        std::string_view name = key.substr(start, slash == std::string_view::npos ? key.size() - start : slash - start);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        parts.emplace_back(name);
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// Whether `from` is the temporary of `to` that `tmp_path_for` names:
// `<to>.tmp.<decimal pid>`.
bool is_own_temporary(std::string_view from, std::string_view to) {
    constexpr std::string_view kInfix = ".tmp.";
    if (!from.starts_with(to) || from.size() <= to.size() + kInfix.size()) return false;
    std::string_view rest = from.substr(to.size());
    if (!rest.starts_with(kInfix)) return false;
    rest.remove_prefix(kInfix.size());
    return rest.size() <= 10 && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every folder between the sidecar and the destination is a real folder,
// not a link that would carry the rename elsewhere.
bool folders_are_plain(const fs::path& sidecar, const std::vector<std::string>& parts) {
    fs::path at = sidecar;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= parts[i];
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

struct Step {
    fs::path from;
    fs::path to;
};

// The journal's renames as paths, or a reason to distrust the whole file.
std::expected<std::vector<Step>, std::string> steps_of(const fs::path& sidecar, const WriteJournal& journal) {
    if (journal.schema != kJournalSchema) return std::unexpected(fmt::format("unknown schema {}", journal.schema));
    std::vector<Step> steps;
    steps.reserve(journal.renames.size());
    for (const JournalEntry& entry : journal.renames) {
        auto parts = key_components(entry.to);
        if (!parts || !is_own_temporary(entry.from, entry.to)) {
            return std::unexpected(fmt::format("refused entry {} -> {}", utils::lossy_utf8(entry.from),
                                               utils::lossy_utf8(entry.to)));
        }
        if (!folders_are_plain(sidecar, *parts)) {
            return std::unexpected(fmt::format("entry {} passes a linked or missing folder", utils::lossy_utf8(entry.to)));
        }
        steps.push_back({sidecar / entry.from, sidecar / entry.to});
    }
    return steps;
}

std::expected<std::string, std::string> read_journal_text(const fs::path& path, bool& missing) {
    missing = false;
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            missing = true;
            return std::string();
        }
        return std::unexpected(os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxJournalBytes) {
        return std::unexpected(fmt::format("{} bytes, more than a journal holds", st.st_size));
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

void remove_damaged(const fs::path& sidecar, const fs::path& path, const std::string& why) {
    log::warn(kLogTarget, "interrupted save journal ignored", {{"path", shown(path)}, {"error", why}});
    if (::unlink(path.c_str()) == 0) (void)sync_dir(sidecar);
}

}  // namespace
}  // namespace tavik::commands::project::write_journal_detail

namespace tavik::commands::project {

namespace fs = std::filesystem;
namespace wj = write_journal_detail;

fs::path write_journal_path(const fs::path& sidecar_dir) { return sidecar_dir / kWriteJournalFileName; }

Result<void> begin_write_journal(const fs::path& sidecar_dir, std::span<const JournalRename> renames) {
    wj::WriteJournal journal;
    journal.schema = wj::kJournalSchema;
    journal.renames.reserve(renames.size());
    for (const JournalRename& rename : renames) {
        auto from = wj::relative_key(sidecar_dir, rename.tmp);
        auto to = wj::relative_key(sidecar_dir, rename.destination);
        if (!from || !to) {
            return std::unexpected(TavikError::internal(
                fmt::format("save journal: {} is outside {}", wj::shown(rename.destination), wj::shown(sidecar_dir))));
        }
        journal.renames.push_back({std::move(*from), std::move(*to)});
    }
    auto text = json::to_text(journal);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    const fs::path path = write_journal_path(sidecar_dir);
    const fs::path tmp = utils::tmp_path_for(path);
    if (auto written = write_tmp_fsynced_blocking(tmp, *text); !written) return written;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(
            wj::io_error(fmt::format("rename {} -> {}: {}", wj::shown(tmp), wj::shown(path), os_error_text(error))));
    }
    return wj::sync_dir(sidecar_dir);
}

Result<void> end_write_journal(const fs::path& sidecar_dir) {
    const fs::path path = write_journal_path(sidecar_dir);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(wj::io_error(fmt::format("remove {}: {}", wj::shown(path), os_error_text(errno))));
    }
    // Durable before a later write reuses the temporaries' names: a journal
    // brought back by a power loss must not rename that write's files.
    return wj::sync_dir(sidecar_dir);
}

void abandon_write_journal(const fs::path& sidecar_dir) {
    if (auto ended = end_write_journal(sidecar_dir); !ended) {
        log::warn(wj::kLogTarget, "save journal not removed", {{"error", ended.error().to_string()}});
    }
}

Result<bool> complete_write_journal_blocking(const fs::path& sidecar_dir) {
    const fs::path path = write_journal_path(sidecar_dir);
    bool missing = false;
    auto text = wj::read_journal_text(path, missing);
    if (missing) return false;
    if (!text) {
        wj::remove_damaged(sidecar_dir, path, text.error());
        return true;
    }
    auto journal = json::from_text<wj::WriteJournal>(*text);
    if (!journal) {
        wj::remove_damaged(sidecar_dir, path, journal.error().to_string());
        return true;
    }
    auto steps = wj::steps_of(sidecar_dir, *journal);
    if (!steps) {
        wj::remove_damaged(sidecar_dir, path, steps.error());
        return true;
    }

    std::vector<fs::path> folders;
    std::size_t completed = 0;
    for (const wj::Step& step : *steps) {
        struct stat st {};
        // Gone: renamed before the write stopped. Not a plain file: not a
        // temporary the writer made, left as it is.
        if (::lstat(step.from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::rename(step.from.c_str(), step.to.c_str()) != 0) {
            return std::unexpected(wj::io_error(fmt::format("complete interrupted save: rename {} -> {}: {}",
                                                        wj::shown(step.from), wj::shown(step.to), os_error_text(errno))));
        }
        ++completed;
        const fs::path folder = step.to.parent_path();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    // The included files' folders before the sidecar, whose entry names them.
    std::stable_partition(folders.begin(), folders.end(), [&](const fs::path& dir) { return dir != sidecar_dir; });
    for (const fs::path& folder : folders) {
        if (auto synced = wj::sync_dir(folder); !synced) return std::unexpected(std::move(synced.error()));
    }
    if (auto ended = end_write_journal(sidecar_dir); !ended) return std::unexpected(std::move(ended.error()));
    log::warn(wj::kLogTarget, "completed an interrupted save",
              {{"path", wj::shown(sidecar_dir)}, {"renamed", std::to_string(completed)},
               {"journal_entries", std::to_string(steps->size())}});
    return true;
}

Result<bool> complete_interrupted_workspace_write_blocking(const fs::path& root) {
    const fs::path sidecar = root / ".tavik";
    struct stat st {};
    if (::lstat(write_journal_path(sidecar).c_str(), &st) != 0) return false;  // the common case: no lock taken
    auto tried = try_workspace_lifecycle_lock(root);
    if (!tried) {
        if (tried.error().as<error_kind::EditRejected>() != nullptr) return false;  // a live writer finishes it
        return std::unexpected(std::move(tried.error()));
    }
    if (!*tried) return false;  // this process is writing the folder
    const WorkspaceLifecycleLock lock = std::move(**tried);
    return complete_write_journal_blocking(sidecar);
}

runtime::Task<Result<bool>> complete_interrupted_workspace_write(fs::path root) {
    auto work = [root = std::move(root)] { return complete_interrupted_workspace_write_blocking(root); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::commands::project
