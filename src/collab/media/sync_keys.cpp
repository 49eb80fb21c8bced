#include "collab/media/sync_keys.hpp"

#include "collab/media/paths.hpp"
#include "server/collab_media.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::collab_media {

namespace fs = std::filesystem;

bool is_bin_eligible(std::string_view key) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = key.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? key.size() : slash;
        if (key.substr(start, end - start) == ".tavik") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

void walk_strings(const nlohmann::json& value, const std::function<void(const std::string&)>& visit) {
    if (value.is_string()) {
        visit(value.get_ref<const std::string&>());
    } else if (value.is_array() || value.is_object()) {
        for (const auto& item : value) walk_strings(item, visit);
    }
}

std::set<std::string> collect_automatic_upload_refs(const nlohmann::json& graph, const fs::path& root,
                                                    const std::set<std::string>& shelf_keys) {
    std::set<std::string> keys;
    walk_strings(graph, [&](const std::string& text) {
        if (auto key = rel_path_for(text, root)) keys.insert(std::move(*key));
    });
    keys.insert(shelf_keys.begin(), shelf_keys.end());
    // Only keys a peer could write here may leave: the rest of ".tavik" is this device's own records.
    std::erase_if(keys, [](const std::string& key) { return !is_downloadable_key(key); });
    return keys;
}

bool project_sync_owns_the_tree(platform::AppHandle& app, std::string_view project_id) {
    auto id = types::project_model::ProjectId::parse(project_id);
    if (!id) return false;
    auto repository = state::LocalProjectCatalog::for_app(app).repository();
    if (!repository) return false;
    state::local_project_repository::SqliteProjectSync sync(*repository);
    auto state = sync.project_sync_state(*id);
    if (!state) return state.error().to_string() == "team projects require Project Sync";
    return state->mode.synced() != nullptr;
}

namespace result {

std::set<std::string> repairable_paths(const std::vector<server::collab_media::MediaEntry>& entries,
                                       const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : entries) {
        if (entry.trashed_at || !entry.content_hash || entry.content_hash->empty()) continue;
        if (!is_safe_rel_path(entry.rel_path) || is_storage_document(entry.rel_path)) continue;
        std::error_code ec;
        const fs::path path = root / entry.rel_path;
        const auto status = fs::status(path, ec);
        if (ec || !fs::is_regular_file(status)) continue;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec || size > kUploadSizeLimit || size == entry.size) continue;
        auto hash = file_content_hash(path);
        if (hash && *hash == *entry.content_hash) out.insert(entry.rel_path);
    }
    return out;
}

}  // namespace result

}  // namespace tavik::commands::collab_media
