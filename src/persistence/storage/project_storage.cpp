// The shelf's path and naming rules and the storage listing.

#include "persistence/storage/project_storage.hpp"
#include "utils/json/value.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "collab/media/paths.hpp"
#include "collab/media/target.hpp"
#include "collab/media/workspace_root.hpp"
#include "persistence/storage/project_storage_staging.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "server/client.hpp"
#include "server/collab_media.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project_storage {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kShelfDocuments{"tasks.json", "shots.json", "prompts.json"};

std::string_view last_segment(std::string_view text) {
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::string_view trim_blank(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_shelf_file_path(std::string_view text) {
    return text.size() > kShelfRootRel.size() && text.starts_with(kShelfPrefix);
}

}  // namespace

fs::path shelf_root(const fs::path& project_folder) { return project_folder / ".tavik" / "storage"; }

void stamp_folders_to_make(const std::shared_ptr<state::WorkspaceWatcher>& watcher, const fs::path& project_folder,
                           const fs::path& path) {
    if (!watcher) return;
    const fs::path managed = project_folder / ".tavik";
    for (fs::path at = path; at != managed && at.has_relative_path(); at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0) break;
        project::stamp_own_write(watcher, at);
    }
}

Answer<fs::path> shelf_target(const fs::path& project_folder, const std::optional<std::string>& shelf_path) {
    if (!shelf_path) return shelf_root(project_folder);
    std::string_view text = *shelf_path;
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text.empty() || text == kShelfRootRel) return shelf_root(project_folder);
    if (collab_media::is_safe_rel_path(text) && is_shelf_file_path(text)) return project_folder / std::string(text);
    return std::unexpected(std::string(kOutsideShelf));
}

std::optional<std::string> landing_rel_path(std::string_view shelf_path) {
    if (!collab_media::is_safe_rel_path(shelf_path)) return std::nullopt;
    std::string_view landing = shelf_path;
    if (is_shelf_file_path(shelf_path)) {
        landing.remove_prefix(kShelfPrefix.size());
        if (landing.empty()) return std::nullopt;
    }
    if (!collab_media::is_safe_rel_path(landing)) return std::nullopt;
    return std::string(landing);
}

std::optional<std::string> adopted_landing(std::string_view shelf_path, const fs::path& source,
                                           const std::optional<std::string>& display_name) {
    auto landing = landing_rel_path(shelf_path);
    if (!landing) return std::nullopt;
    const std::string name = filed_name(source, display_name);
    const std::size_t slash = landing->rfind('/');
    if (slash == std::string::npos) return name;
    return landing->substr(0, slash + 1) + name;
}

Answer<std::string> renamed_shelf_path(std::string_view current, std::string_view new_name) {
    const std::string_view name = trim_blank(new_name);
    if (name.empty()) return std::unexpected(std::string("folder name must not be blank"));
    if (name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..") {
        return std::unexpected(std::string("folder name must not contain a path"));
    }
    while (!current.empty() && current.back() == '/') current.remove_suffix(1);
    const std::size_t slash = current.rfind('/');
    if (slash == std::string_view::npos) return std::unexpected(std::string(kOutsideShelf));
    return std::string(current.substr(0, slash + 1)) + std::string(name);
}

Answer<std::string> planned_shelf_rename(const fs::path& project_folder, std::string_view current,
                                         std::string_view new_name) {
    auto target = shelf_target(project_folder, std::string(current));
    if (!target) return std::unexpected(std::move(target.error()));
    const std::string filed = filed_name(*target, std::string(new_name));
    auto renamed = renamed_shelf_path(current, filed);
    if (!renamed) return renamed;
    if (auto checked = shelf_target(project_folder, *renamed); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return renamed;
}

fs::path numbered_project_path(const fs::path& folder, std::string_view name, std::uint32_t n) {
    if (n == 1) return folder / std::string(name);
    const std::size_t dot = name.rfind('.');
    const bool split = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = split ? name.substr(0, dot) : name;
    const std::string_view extension = split ? name.substr(dot) : std::string_view{};
    return folder / (std::string(stem) + " " + std::to_string(n) + std::string(extension));
}

fs::path free_project_path(const fs::path& folder, std::string_view name) {
    for (std::uint32_t n = 1;; ++n) {
        fs::path candidate = numbered_project_path(folder, name, n);
        std::error_code ec;
        (void)fs::status(candidate, ec);
        if (ec) return candidate;
        if (n == UINT32_MAX) return candidate;  // unreachable in practice; keeps the loop finite
    }
}

Answer<fs::path> doc_path(const fs::path& project_folder, std::string_view name) {
    if (std::ranges::find(kShelfDocuments, name) == kShelfDocuments.end()) {
        return std::unexpected("not a shelf document: " + std::string(name));
    }
    return shelf_root(project_folder) / std::string(name);
}

bool confined_below(const fs::path& base, const fs::path& path) {
    std::error_code ec;
    const fs::path canonical_base = fs::weakly_canonical(base, ec);
    if (ec) return false;
    fs::path trimmed = path;
    while (!trimmed.empty() && !trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
    fs::path resolved = fs::weakly_canonical(trimmed.parent_path(), ec);
    if (ec) return false;
    if (trimmed.filename() == "..") return false;
    if (trimmed.filename() != ".") resolved /= trimmed.filename();
    auto b = canonical_base.begin();
    auto r = resolved.begin();
    for (; b != canonical_base.end(); ++b, ++r) {
        if (b->empty()) continue;  // a trailing separator of the base
        if (r == resolved.end() || *r != *b) return false;
    }
    return true;
}

std::vector<StorageFile> read_shelf(const fs::path& project_folder) {
    std::vector<StorageFile> files;
    std::vector<fs::path> stack{shelf_root(project_folder)};
    while (!stack.empty()) {
        const fs::path folder = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path path = it->path();
            std::error_code status_error;
            const fs::file_status status = fs::symlink_status(path, status_error);
            if (status_error) continue;
            if (fs::is_directory(status)) {
                stack.push_back(path);
                continue;
            }
            const std::string text = utils::lossy_utf8(path.native());
            auto rel = collab_media::rel_path_for(text, project_folder);
            if (!rel) continue;
            StorageFile file;
            file.name = std::string(last_segment(*rel));
            std::error_code size_error;
            const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, size_error) : 0;
            if (fs::is_symlink(status)) {
                // The link's own length, as its metadata gives it.
                std::error_code link_error;
                file.size = fs::read_symlink(path, link_error).native().size();
            } else {
                file.size = size_error ? 0 : size;
            }
            file.rel_path = std::move(*rel);
            file.file_path = text;
            files.push_back(std::move(file));
        }
        if (ec) continue;
    }
    std::ranges::stable_sort(files, [](const StorageFile& a, const StorageFile& b) { return *a.rel_path < *b.rel_path; });
    return files;
}

std::set<std::string> collect_shelf_refs(const std::vector<StorageFile>& shelf) {
    std::set<std::string> refs;
    for (const StorageFile& file : shelf) {
        if (!file.rel_path) continue;
        const bool document = std::ranges::any_of(kShelfDocuments, [&](std::string_view doc) {
            return *file.rel_path == std::string(kShelfPrefix) + std::string(doc);
        });
        if (!document) refs.insert(*file.rel_path);
    }
    return refs;
}

runtime::Task<StorageListing> project_storage_list(Session session, Client client) {
    StorageListing listing;
    state::app::AppState& state = session->state();
    auto root = co_await collab_media::workspace_root(state);
    if (!root) co_return listing;
    const fs::path folder = *root;

    std::vector<std::pair<std::string, std::string>> items;  // id, path
    {
        auto project = co_await state.project.project.read();
        for (const auto& item : project->media_items) {
            items.emplace_back(item.id.to_string(), utils::lossy_utf8(item.file_path));
        }
    }
    auto local_work = [folder, items = std::move(items)] {
        std::vector<StorageFile> local;
        std::set<std::pair<std::string, std::uint64_t>> seen;
        for (const auto& [id, path] : items) {
            StorageFile file;
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(path, ec);
            file.size = ec ? 0 : size;
            std::string slashed = path;
            std::ranges::replace(slashed, '\\', '/');
            file.name = std::string(last_segment(slashed));
            file.rel_path = collab_media::rel_path_for(path, folder);
            file.media_id = id;
            file.file_path = path;
            seen.emplace(file.name, file.size);
            local.push_back(std::move(file));
        }
        for (StorageFile& file : read_shelf(folder)) {
            if (!seen.emplace(file.name, file.size).second) continue;
            local.push_back(std::move(file));
        }
        return local;
    };
    listing.local = co_await runtime::spawn_blocking(std::move(local_work));
    listing.root = utils::lossy_utf8(folder.native());

    std::optional<std::string> no_expectation;
    auto target = co_await collab_media::resolve_target(state, std::move(no_expectation));
    if (!target) co_return listing;
    auto remote = co_await server::collab_media::list_collab_media(*client, target->project_id);
    if (!remote) {
        log::debug(kLog, "project storage: no remote index", {{"error", remote.error().to_string()}});
        co_return listing;
    }
    for (server::collab_media::MediaEntry& entry : *remote) {
        StorageFile file;
        file.name = std::string(last_segment(entry.rel_path));
        file.size = entry.size;
        if (entry.content_hash && !entry.content_hash->empty()) file.content_hash = std::move(entry.content_hash);
        file.uploaded_by = entry.uploaded_by.value_or("");
        file.stream_url = std::move(entry.download_url);
        if (entry.thumb_url && !entry.thumb_url->empty()) file.thumb_url = std::move(entry.thumb_url);
        file.rel_path = std::move(entry.rel_path);
        listing.remote.push_back(std::move(file));
    }
    listing.shared = true;
    co_return listing;
}

}  // namespace tavik::commands::project_storage

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project_storage::StorageFile);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_storage::StorageListing);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_storage::TrashedFile);
