#include "state/recent_projects.hpp"
#include "utils/json/value.hpp"

#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>

#include "runtime/sync.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::recent_projects {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::state::recent_projects";

// Serialises every change of the file within the process.
runtime::AsyncMutex& recents_write_lock() {
    static runtime::AsyncMutex lock;
    return lock;
}

std::optional<std::vector<RecentProject>> read_entries(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    auto file = json::from_text<RecentProjectsFile>(text);
    if (!file) return std::nullopt;
    return std::move(file->projects);
}

json::UtcDateTime now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

std::expected<fs::path, std::string> instance_data_dir(platform::AppHandle* /*app*/) {
    auto dir = utils::data_dir();
    if (!dir) return std::unexpected("Failed to resolve app data dir: " + dir.error().to_string());
    return *dir;
}

std::string canonical_path(std::string_view path) {
    const std::size_t last = path.find_last_not_of('/');
    if (last == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, last + 1));
}

std::optional<RecentProjectKind> classify_path(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return RecentProjectKind::Workspace;
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension == "tavik") return RecentProjectKind::LegacyTavik;
    if (extension == "tavikproj") return RecentProjectKind::LegacyTavikproj;
    return std::nullopt;
}

std::vector<RecentProject> load_recents(const fs::path& data_dir) {
    const fs::path path = data_dir / FILE_NAME;
    if (auto entries = read_entries(path)) {
        utils::cleanup_stale_tmp_files(path);
        return std::move(*entries);
    }
    // An interrupted write may have left a complete copy beside the file.
    const std::vector<fs::path> copies = utils::stale_tmp_candidates(path);
    for (const fs::path& copy : copies) {
        auto entries = read_entries(copy);
        if (!entries) continue;
        std::error_code ec;
        if (fs::exists(path, ec)) fs::remove(path, ec);
        fs::rename(copy, path, ec);
        if (ec) {
            log::warn(kLogTarget, "failed to promote recovered recents tmp",
                      {{"error", ec.message()}, {"path", utils::lossy_utf8(copy.native())}});
            for (const fs::path& other : copies) {
                if (other == copy) continue;
                std::error_code ignored;
                fs::remove(other, ignored);
            }
        } else {
            utils::cleanup_stale_tmp_files(path);
        }
        return std::move(*entries);
    }
    utils::cleanup_stale_tmp_files(path);
    return {};
}

runtime::Task<utils::AtomicWriteResult> save_recents(fs::path data_dir, std::vector<RecentProject> entries) {
    RecentProjectsFile file{std::move(entries)};
    auto text = json::to_pretty_text(file);
    if (!text) co_return std::unexpected(utils::AtomicWriteError(utils::AtomicWriteError::Json{text.error().to_string()}));
    co_return co_await utils::write_bytes_atomic(data_dir / FILE_NAME, std::move(*text));
}

runtime::Task<void> add_to_recents(fs::path data_dir, std::string path, std::string name, bool server_linked) {
    auto guard = co_await recents_write_lock().lock();
    std::vector<RecentProject> entries = load_recents(data_dir);
    const std::string key = canonical_path(path);
    std::erase_if(entries, [&](const RecentProject& entry) { return canonical_path(entry.path) == key; });
    RecentProject entry;
    entry.path = key;
    entry.name = std::move(name);
    entry.last_opened = now_utc();
    entry.server_linked = server_linked;
    entry.kind = classify_path(key);
    std::error_code ec;
    entry.available = fs::exists(path, ec);
    entries.insert(entries.begin(), std::move(entry));
    if (entries.size() > MAX_RECENTS) entries.resize(MAX_RECENTS);
    auto saved = co_await save_recents(std::move(data_dir), std::move(entries));
    if (!saved) log::warn(kLogTarget, "recents: save failed (best-effort, ignoring): " + saved.error().to_string());
}

runtime::Task<bool> remove_recent(fs::path data_dir, std::string path) {
    auto guard = co_await recents_write_lock().lock();
    const fs::path key = types::normalize_project_source_path(path);
    std::vector<RecentProject> entries = load_recents(data_dir);
    const std::size_t removed = std::erase_if(entries, [&](const RecentProject& entry) {
        return types::same_path_components(types::normalize_project_source_path(entry.path).native(), key.native());
    });
    if (removed == 0) co_return false;
    auto saved = co_await save_recents(std::move(data_dir), std::move(entries));
    if (!saved) {
        log::warn(kLogTarget, "failed to save recents after removing one project", {{"error", saved.error().to_string()}});
    }
    co_return true;
}

runtime::Task<void> rename_recent(fs::path data_dir, std::string old_path, std::string new_path, std::string new_name) {
    auto guard = co_await recents_write_lock().lock();
    const std::string key = canonical_path(old_path);
    std::vector<RecentProject> entries = load_recents(data_dir);
    bool changed = false;
    for (RecentProject& entry : entries) {
        if (canonical_path(entry.path) != key) continue;
        entry.path = new_path;
        entry.name = new_name;
        changed = true;
    }
    if (!changed) co_return;
    auto saved = co_await save_recents(std::move(data_dir), std::move(entries));
    if (!saved) {
        log::warn(kLogTarget, "failed to save recents after renaming a project", {{"error", saved.error().to_string()}});
    }
}

runtime::Task<void> clear_recents(fs::path data_dir) {
    auto guard = co_await recents_write_lock().lock();
    std::vector<RecentProject> none;
    auto saved = co_await save_recents(std::move(data_dir), std::move(none));
    if (!saved) log::warn(kLogTarget, "recents: clear failed (best-effort, ignoring): " + saved.error().to_string());
}

}  // namespace tavik::state::recent_projects

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::state::recent_projects::RecentProject);
TAVIK_JSON_INSTANTIATE(tavik::state::recent_projects::RecentProjectsFile);
