#include "state/project_watcher.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/fs_watcher.hpp"
#include "state/watcher_paths.hpp"
#include "types/project_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::state {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kWatcherLogTarget = "tavik_app_lib::state::project_watcher";

// Whole-component prefix: "/a/b" holds "/a/b" and "/a/b/c", not "/a/bc".
bool is_within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

void emit_kind(platform::AppHandle& app, std::vector<std::string> paths, types::ProjectFilesChangeKind kind,
               std::string_view kind_name) {
    if (paths.empty()) return;
    const types::ProjectFilesEvent event{std::move(paths), kind};
    std::string failure;
    if (auto text = json::to_text(event); !text) {
        failure = text.error().to_string();
    } else {
        try {
            app.emit_all(PROJECT_FILES_CHANGED_EVENT, nlohmann::json::parse(*text));
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    log::warn(kWatcherLogTarget, std::string(PROJECT_FILES_CHANGED_EVENT) + " (" + std::string(kind_name) +
                              ") emit failed: " + failure);
}

void handle_batch(platform::AppHandle* app, const fs::path& root, platform::FsBatch batch) {
    if (!batch.errors.empty()) {
        for (const std::string& error : batch.errors) log::warn(kWatcherLogTarget, "project watcher error: " + error);
        return;
    }
    ProjectFileChanges changes = project_file_changes(batch.events, root, Clock::now());
    if (app == nullptr) return;
    using Kind = types::ProjectFilesChangeKind;
    emit_kind(*app, std::move(changes.created), Kind::Created, "created");
    emit_kind(*app, std::move(changes.modified), Kind::Modified, "modified");
    emit_kind(*app, std::move(changes.removed), Kind::Removed, "removed");
}

}  // namespace

ProjectFileChanges project_file_changes(const std::vector<platform::FsEvent>& events, const fs::path& root,
                                        Clock::time_point now) {
    const fs::path managed = root / ".tavik";
    ProjectFileChanges out;
    for (const platform::FsEvent& event : events) {
        std::vector<std::string>* list = nullptr;
        switch (event.kind) {
            case platform::FsEventKind::Create: list = &out.created; break;
            case platform::FsEventKind::Modify: list = &out.modified; break;
            case platform::FsEventKind::Remove: list = &out.removed; break;
            case platform::FsEventKind::Other: continue;
        }
        for (const fs::path& path : event.paths) {
            if (is_within(path, managed)) continue;
            if (stamped_recently(path, now)) continue;
            const bool under_root = is_within(path, root);
            list->push_back(path_text(under_root ? path.lexically_relative(root) : path));
        }
    }
    return out;
}

Result<ProjectWatcher> ProjectWatcher::start(platform::AppHandle* app, const fs::path& root,
                                             const std::vector<fs::path>& media_paths) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        return std::unexpected(TavikError::io("Watch target is not a directory: " + path_text(root)));
    }
    fs::path canonical = fs::canonical(root, ec);
    if (ec) canonical = root;
    auto on_batch = [app, handler_root = canonical](platform::FsBatch batch) {
        handle_batch(app, handler_root, std::move(batch));
    };
    auto watcher = platform::FsWatcher::create(PROJECT_WATCH_DEBOUNCE, std::move(on_batch));
    if (!watcher) return std::unexpected(TavikError::io("watcher init failed: " + watcher.error()));
    if (auto watched = (*watcher)->watch(canonical, platform::WatchMode::Recursive); !watched) {
        return std::unexpected(TavikError::io("watcher start failed: " + watched.error()));
    }
    ProjectWatcher out(canonical, std::move(*watcher));
    out.cover_media(media_paths);
    return out;
}

ProjectWatcher::ProjectWatcher(fs::path root, std::unique_ptr<platform::FsWatcher> watcher)
    : root_(std::move(root)), covered_{root_}, watcher_(std::move(watcher)) {}

ProjectWatcher::ProjectWatcher(ProjectWatcher&&) noexcept = default;
ProjectWatcher& ProjectWatcher::operator=(ProjectWatcher&&) noexcept = default;
ProjectWatcher::~ProjectWatcher() = default;

void ProjectWatcher::cover_media(const std::vector<fs::path>& media_paths) {
    if (!watcher_) return;
    std::vector<fs::path> to_add;
    std::size_t left_out = 0;
    for (const fs::path& media : media_paths) {
        const fs::path parent = media.parent_path();
        if (parent.empty()) continue;
        std::error_code ec;
        fs::path folder = fs::canonical(parent, ec);
        if (ec) continue;
        bool seen = false;
        for (const fs::path& covered : covered_) {
            if (is_within(folder, covered)) {
                seen = true;
                break;
            }
        }
        if (seen || std::find(to_add.begin(), to_add.end(), folder) != to_add.end()) continue;
        if (to_add.size() < MAX_EXTERNAL_FOLDERS_PER_CALL) {
            to_add.push_back(std::move(folder));
        } else {
            ++left_out;
        }
    }
    if (left_out != 0) {
        log::warn(kWatcherLogTarget, "project watcher covers " + std::to_string(MAX_EXTERNAL_FOLDERS_PER_CALL) +
                                  " external media folders; " + std::to_string(left_out) +
                                  " more are unwatched — link them as media folders to include them");
    }
    for (fs::path& folder : to_add) {
        if (auto watched = watcher_->watch(folder, platform::WatchMode::NonRecursive); !watched) {
            log::warn(kWatcherLogTarget, "external media watcher failed: " + watched.error(), {{"path", path_text(folder)}});
            continue;
        }
        covered_.insert(std::move(folder));
    }
}

}  // namespace tavik::state
