#include "commands/media/import_folder.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "media/import/notify.hpp"
#include "media/import/pipeline.hpp"
#include "media/import_folder_plan.hpp"
#include "media/tracked_folder_scan.hpp"
#include "persistence/active_root.hpp"
#include "persistence/folder_dirs.hpp"
#include "persistence/media/import.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/project_watcher.hpp"
#include "utils/log.hpp"
#include "utils/exception_text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media::import_folder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::media::import_folder";

std::string text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

std::string system_text(const std::error_code& error) { return os_error_text(error.value()); }

std::string_view mode_name(ImportFolderMode mode) {
    switch (mode) {
        case ImportFolderMode::Copy: return "Copy";
        case ImportFolderMode::Move: return "Move";
        case ImportFolderMode::Reference: return "Reference";
    }
    return "Reference";
}

// Whether `path` is `root` or lies below it, compared component by
// component ("/a/bc" is not below "/a/b").
bool lies_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || *p != *r) return false;
        ++p;
    }
    return true;
}

// A rename that never replaces what is at `to` (a plain rename would put a
// folder over an empty one that appeared there meanwhile).
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    return {errno, std::generic_category()};
}

// Runs blocking work; an exception that escapes it becomes Internal
// "{what} panicked: {text}".
template <typename R, typename F>
runtime::Task<Result<R>> on_blocking_pool(std::string_view what, F work) {
    std::exception_ptr failure;
    std::optional<Result<R>> outcome;
    try {
        outcome.emplace(co_await runtime::spawn_blocking(std::move(work)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_return std::unexpected(TavikError::internal(std::string(what) + " panicked: " + utils::exception_text(failure, "unknown failure")));
    }
    co_return std::move(*outcome);
}

}  // namespace

Result<fs::path> canonical_directory(const std::string& path) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        return std::unexpected(TavikError::edit_rejected("folder is not available: " + path));
    }
    fs::path canonical = fs::canonical(path, error);
    if (error) return std::unexpected(TavikError::io("resolve folder: " + system_text(error)));
    return canonical;
}

bool can_rename_tree(const fs::path& dir) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return false;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error) return false;
        if (fs::is_directory(status)) {
            if (!can_rename_tree(it->path())) return false;
        } else if (!fs::is_regular_file(status)) {
            return false;
        }
    }
    return !error;
}

void copy_tree(const fs::path& source, const fs::path& destination, std::vector<ImportFolderFailure>& failures) {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) {
        failures.push_back({text(source), system_text(error)});
        return;
    }
    fs::directory_iterator it(source, error);
    if (error) {
        failures.push_back({text(source), system_text(error)});
        return;
    }
    // An entry the listing cannot read ends the listing without a failure
    // of its own: what was listed before it is still copied.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        const fs::path entry = it->path();
        const fs::path target = destination / entry.filename();
        std::error_code type_error;
        const fs::file_status status = it->symlink_status(type_error);
        if (type_error) {
            failures.push_back({text(entry), system_text(type_error)});
        } else if (fs::is_regular_file(status)) {
            std::error_code copy_error;
            fs::copy_file(entry, target, fs::copy_options::none, copy_error);
            if (copy_error) failures.push_back({text(entry), system_text(copy_error)});
        } else if (fs::is_directory(status)) {
            copy_tree(entry, target, failures);
        } else {
            failures.push_back({text(entry), "symlinks are not imported into the project"});
        }
    }
}

std::vector<std::string> sibling_names(const std::vector<types::MediaFolder>& folders,
                                       const std::optional<utils::Uuid>& parent) {
    std::vector<std::string> names;
    for (const auto& folder : folders) {
        if (folder.parent_id == parent) names.push_back(folder.name);
    }
    return names;
}

Result<PlacedFolder> materialize_folder(const fs::path& project_root, const fs::path& bin_dir, const fs::path& source,
                                        ImportFolderMode mode) {
    std::error_code error;
    fs::create_directories(bin_dir, error);
    if (error) return std::unexpected(TavikError::from_io(error, "create bin directory: " + system_text(error)));

    const fs::path last = source.filename();
    const std::string name =
        project::import::safe_import_file_name(last.empty() ? kDefaultFolderName : text(last));
    auto destination = project::import::unique_destination_in_dir(bin_dir, name);
    if (!destination) return std::unexpected(std::move(destination.error()));
    state::stamp_project_self_write(*destination);

    if (mode == ImportFolderMode::Move && can_rename_tree(source)) {
        // Another volume refuses the rename; the copy below takes over.
        if (!rename_no_replace(source, *destination)) return PlacedFolder{*destination, {}};
    }

    const fs::path staging =
        project_root / ".tavik" / "cache" / "import" / ("tree-" + utils::Uuid::v4().to_string());
    std::vector<ImportFolderFailure> failures;
    copy_tree(source, staging, failures);
    if (const std::error_code placed = rename_no_replace(staging, *destination); placed) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(TavikError::from_io(placed, "place imported folder: " + system_text(placed)));
    }
    if (mode == ImportFolderMode::Move) {
        if (failures.empty()) {
            std::error_code ignored;
            fs::remove_all(source, ignored);
        } else {
            log::warn(kLogTarget, "move import fell back to copy and left the source in place (partial copy)",
                      {{"source", text(source)}, {"failed", std::to_string(failures.size())}});
        }
    }
    return PlacedFolder{*destination, std::move(failures)};
}

runtime::Task<Result<ImportFolderInspection>> inspect_import_folder(std::string path) {
    log::info(kLogTarget, "inspect_import_folder", {{"path", path}});
    auto folder = canonical_directory(path);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto work = [folder = std::move(*folder)]() -> Result<ImportFolderInspection> {
        const auto scanned = tracked_folder_scan::collect_trackable_files(folder);
        ImportFolderInspection inspection;
        inspection.file_count = scanned.files.size();
        for (const fs::path& file : scanned.files) {
            struct ::stat info {};
            if (::stat(file.c_str(), &info) == 0) inspection.total_bytes += static_cast<std::uint64_t>(info.st_size);
        }
        return inspection;
    };
    co_return co_await on_blocking_pool<ImportFolderInspection>("inspect task", std::move(work));
}

runtime::Task<Result<ImportFolderResult>> import_media_folder(platform::AppHandle* app,
                                                              std::shared_ptr<state::ProjectSession> session,
                                                              std::string path, std::optional<std::string> parent_id,
                                                              std::optional<ImportFolderMode> mode_given) {
    const ImportFolderMode mode = mode_given.value_or(ImportFolderMode::Reference);
    log::info(kLogTarget, "import_media_folder",
              {{"path", path}, {"parent_id", parent_id.value_or("None")}, {"mode", std::string(mode_name(mode))}});
    if (app == nullptr) co_return std::unexpected(TavikError::internal("import_media_folder needs the application"));
    state::app::AppState& state = session->state();
    auto locking = state.project.lifecycle->lock();
    const state::LifecycleGuard lifecycle = co_await std::move(locking);

    auto source = canonical_directory(path);
    if (!source) co_return std::unexpected(std::move(source.error()));
    fs::path folder = std::move(*source);

    std::optional<utils::Uuid> parent;
    if (parent_id) {
        parent = utils::Uuid::parse(*parent_id);
        if (!parent) {
            co_return std::unexpected(
                TavikError::edit_rejected("invalid parent_id: " + json::detail::uuid_parse_error(*parent_id)));
        }
    }

    std::vector<ImportFolderFailure> failures;
    if (mode == ImportFolderMode::Copy || mode == ImportFolderMode::Move) {
        const auto open_root = co_await project::media_actions::active_project_root(state);
        if (!open_root) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
        std::error_code ignored;
        fs::path root = fs::canonical(*open_root, ignored);
        if (ignored) root = *open_root;
        if (!lies_within(folder, root)) {
            // A copy of a folder that holds the project would copy its own
            // staging folder, and a move would carry the project away.
            if (lies_within(root, folder)) {
                co_return std::unexpected(
                    TavikError::edit_rejected("folder holds the open project and cannot be placed in it: " + path));
            }
            Result<fs::path> relative = fs::path();
            {
                auto project = co_await state.project.project.read();
                relative = project::folder_relative_dir(project->media_folders, parent);
            }
            if (!relative) co_return std::unexpected(std::move(relative.error()));
            auto work = [root, bin_dir = root / *relative, folder, mode] {
                return materialize_folder(root, bin_dir, folder, mode);
            };
            auto placed = co_await on_blocking_pool<PlacedFolder>("materialize task", std::move(work));
            if (!placed) co_return std::unexpected(std::move(placed.error()));
            folder = std::move(placed->folder);
            failures = std::move(placed->failures);
        }
    }

    // The scan reads the whole tree, so it runs with the other blocking work.
    auto scan = [folder] { return tracked_folder_scan::collect_trackable_files(folder); };
    tracked_folder_scan::TrackableFiles scanned = co_await runtime::spawn_blocking(std::move(scan));
    failures.insert(failures.end(), scanned.failures.begin(), scanned.failures.end());

    import_folder_plan::FolderBinPlan plan;
    std::vector<types::MediaFolder> bins;
    {
        auto project = co_await state.project.project.write();
        const bool parent_known =
            !parent || std::any_of(project->media_folders.begin(), project->media_folders.end(),
                                   [&](const types::MediaFolder& bin) { return bin.id == *parent; });
        if (!parent_known) {
            co_return std::unexpected(TavikError::edit_rejected("parent folder " + parent->to_string() + " not found"));
        }
        plan = import_folder_plan::plan_bins(folder, parent, scanned.files, sibling_names(project->media_folders, parent));
        project->media_folders.insert(project->media_folders.end(), plan.folders.begin(), plan.folders.end());
        project->is_dirty = true;
        bins = project->media_folders;
    }
    import::emit_import_notification(state, *app, import::MEDIA_FOLDERS_CHANGED_EVENT, bins);
    co_await state.project.dirty->mark_meta();

    for (std::size_t start = 0; start < scanned.files.size(); start += kImportChunk) {
        const std::size_t end = std::min(start + kImportChunk, scanned.files.size());
        std::vector<std::string> chunk;
        import::Placement::PerPath per_path;
        for (std::size_t i = start; i < end; ++i) {
            const fs::path& file = scanned.files[i];
            chunk.push_back(text(file));
            per_path.bins.emplace(chunk.back(), plan.file_bins.at(file.native()));
        }
        const import::Placement placement{per_path};
        auto importing = import::import_paths_into(*app, state, chunk, placement);
        auto imported = co_await std::move(importing);
        if (imported) continue;
        // One bad file fails its whole chunk: the others go in one by one.
        for (const std::string& file : chunk) {
            auto alone = import::import_paths_into(*app, state, {file}, placement);
            auto outcome = co_await std::move(alone);
            if (!outcome) failures.push_back({file, outcome.error().to_string()});
        }
    }

    ImportFolderResult result;
    {
        auto project = co_await state.project.project.read();
        result.media_items = project->media_items;
        result.media_folders = project->media_folders;
    }
    result.failures = std::move(failures);
    co_return result;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "inspect_import_folder", &inspect_import_folder,
                                       ipc::arg::json<std::string>("path"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "import_media_folder", &import_media_folder, ipc::arg::app("appHandle"),
                             ipc::arg::session("state"), ipc::arg::json<std::string>("path"),
                             ipc::arg::optional<std::string>("parentId"),
                             ipc::arg::optional<ImportFolderMode>("mode"));
}

}  // namespace tavik::commands::media::import_folder

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::media::import_folder::ImportFolderResult);
TAVIK_JSON_INSTANTIATE(tavik::commands::media::import_folder::ImportFolderInspection);
