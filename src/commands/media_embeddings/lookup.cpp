#include "commands/media_embeddings/lookup.hpp"

#include <algorithm>

#include "state/app/app_state.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "types/project_path.hpp"
#include "utils/path_components.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::media_embeddings {

namespace fs = std::filesystem;

namespace {
bool has_parent_component(std::string_view path) {
    for (const auto& part : fs::path(path)) {
        if (part == "..") return true;
    }
    return false;
}
}  // namespace

runtime::Task<std::vector<types::MediaItem>> current_media(state::app::AppState& state) {
    std::optional<std::string> root;
    std::vector<types::MediaItem> items;
    {
        auto project = co_await state.project.project.read();
        if (const auto& entry = project->project_info.file_path) {
            if (auto parsed = types::WorkspaceEntryPath::parse(std::string_view(*entry))) root = parsed->root_path();
        }
        items = project->media_items;
    }
    if (!root) co_return items;
    auto cache = co_await state.project.media_by_id.read();
    for (const auto& [id, item] : *cache) {
        std::string rest;
        if (!utils::strip_path_prefix(item.file_path, *root, rest) || has_parent_component(item.file_path)) continue;
        const bool listed = std::any_of(items.begin(), items.end(), [&](const types::MediaItem& m) {
            return m.file_path == item.file_path;
        });
        if (!listed) items.push_back(item);
    }
    co_return items;
}

runtime::Task<Result<types::MediaItem>> resolve_media(state::app::AppState& state, std::string media_id,
                                                      std::string path) {
    auto items = co_await current_media(state);
    for (auto& item : items) {
        if (item.id.to_string() == media_id && utils::same_path_components(item.file_path, path)) co_return std::move(item);
    }
    co_return std::unexpected(TavikError(error_kind::MediaNotFound{std::move(media_id), std::move(path)}));
}

Result<Locations> locations(const platform::AppHandle&) {
    auto data = utils::data_dir();
    if (!data) return std::unexpected(TavikError::internal(data.error().to_string()));
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(TavikError::internal(cache.error().to_string()));
    return Locations{*data / "media-embeddings", *cache / "media-embeddings" / "index"};
}

}  // namespace tavik::commands::media_embeddings
