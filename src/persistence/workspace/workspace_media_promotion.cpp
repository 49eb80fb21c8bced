#include "persistence/workspace/workspace_media_promotion.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "state/app/app_state.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {

runtime::Task<bool> promote_cached_workspace_media_refs_with_paths(state::app::AppState& state,
                                                                   types::ProjectState& project,
                                                                   const MediaPathSet& imported_paths) {
    std::set<utils::Uuid> ids;
    MediaPathSet paths;
    for (const types::MediaItem& item : project.media_items) {
        ids.insert(item.id);
        paths.insert(item.file_path);
    }
    std::set<utils::Uuid> referenced;
    for (const types::Sequence& sequence : project.sequences) {
        for (const types::Track& track : sequence.tracks) {
            for (const types::clip::ClipItem& clip : track.clips) {
                if (const auto* media = clip.get_if<types::clip::Clip>()) referenced.insert(media->media_ref);
            }
        }
    }

    bool added = false;
    auto cache = co_await state.project.media_by_id.read();
    for (const utils::Uuid& id : referenced) {
        if (ids.contains(id)) continue;
        const auto cached = cache->find(id);
        if (cached == cache->end()) continue;
        project.media_items.push_back(cached->second);
        ids.insert(id);
        paths.insert(cached->second.file_path);
        added = true;
    }

    std::vector<const types::MediaItem*> imported;
    for (const auto& [id, item] : *cache) {
        if (!referenced.contains(id) && imported_paths.contains(item.file_path)) imported.push_back(&item);
    }
    std::ranges::sort(imported, [](const types::MediaItem* a, const types::MediaItem* b) {
        const auto order = types::compare_path_components(a->file_path, b->file_path);
        return order != 0 ? order < 0 : a->id < b->id;
    });
    for (const types::MediaItem* item : imported) {
        if (ids.contains(item->id) || paths.contains(item->file_path)) continue;
        project.media_items.push_back(*item);
        ids.insert(item->id);
        paths.insert(item->file_path);
        added = true;
    }
    co_return added;
}

}  // namespace tavik::commands::project
